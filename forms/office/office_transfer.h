// The client's own requests to a serving PC, outside the web view: the look
// at its certificate before pairing, the pairing itself (kPairApiPath), and
// the quiet checks whether it is back while the unreachable page shows. All
// of them run on the main loop with libsoup 3 (WebKitGTK's own HTTP
// library), and none takes a certificate on trust: the look reports the one
// presented, and the pairing and the checks go on only with the pinned one.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <optional>
#include <string>

#include "office_client.h"

namespace sitebox::forms {

class TOfficeTransfer {
 public:
  // `timeout`: how long one request may take to connect or to get its
  // answer, in seconds.
  explicit TOfficeTransfer(int timeout = 10);
  ~TOfficeTransfer();
  TOfficeTransfer(const TOfficeTransfer&) = delete;
  TOfficeTransfer& operator=(const TOfficeTransfer&) = delete;

  // The certificate `address` presents on the pairing page, as its
  // fingerprint; empty with `error` the reason when none came (nothing
  // answers, or not over TLS).
  using ProbeDone = std::function<void(const std::string& fingerprint, const std::string& error)>;
  void Probe(const OfficeAddress& address, ProbeDone done);

  // The pairing: `code` and `name` to the pairing API, over a connection
  // whose certificate must be `fingerprint`; `error` non-empty when no
  // answer came (or another certificate did).
  using PairDone = std::function<void(const PairAnswer& answer, const std::string& error)>;
  void Pair(const OfficeAddress& address, const std::string& fingerprint, const std::string& code,
            const std::string& name, PairDone done);

  // Whether the server is there again: true on any HTTP answer with the
  // pinned certificate, and on a handshake that showed another one (the
  // handshake is given up then, so not a byte of a request reaches it; the
  // view's next load meets the same certificate and shows the warning).
  void Check(const OfficeAddress& address, const std::string& fingerprint,
             std::function<void(bool reached)> done);

  // Drops what is on its way; no callback comes for it.
  void Cancel();

 private:
  struct Request;
  void Send(const OfficeAddress& address, const char* method, const std::string& path,
            const std::string& form, const std::string& fingerprint,
            std::function<void(Request&, GBytes*, GError*)> done);
  static void OnSent(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean OnAcceptCertificate(SoupMessage*, GTlsCertificate* certificate,
                                      GTlsCertificateFlags, gpointer data);

  SoupSession* session_ = nullptr;
  GCancellable* cancel_ = nullptr;
};

// The fingerprint of a certificate as both screens show it.
std::string FingerprintOf(GTlsCertificate* certificate);

}  // namespace sitebox::forms
