/*
 * Sends HTTPS requests to a serving PC asynchronously and decides from the fingerprint of its
 * certificate whether the answer counts. Probe, Pair and Check each wrap their caller's callback
 * in a lambda and go through Send, which ties the message, the pin and that lambda together in one
 * heap Request. The handshake handler and then OnSent fill in the Request's `seen` and `refused`,
 * and the lambdas read these to form their result. The requests share one session and one
 * cancellable, so a single Cancel stops them all.
 */
#include "office/office_transfer.h"

#include <memory>

#include "gui_guard.h"
#include "office_protocol.h"
#include "trace.h"

namespace sitebox::forms {

std::string FingerprintOf(GTlsCertificate* certificate) {
  if (certificate == nullptr) return {};
  GByteArray* der = nullptr;
  // The property hands out a new reference to the DER bytes, which is released once the
  // fingerprint is computed.
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der == nullptr) return {};
  std::string out =
      CertificateFingerprint(std::string_view(reinterpret_cast<const char*>(der->data), der->len));
  g_byte_array_unref(der);
  return out;
}

struct TOfficeTransfer::Request {
  SoupMessage* message = nullptr;
  // The certificate that must be presented; empty: any, reported in `seen`.
  std::string pinned;
  std::string seen;
  bool refused = false;
  // The body and the error are borrowed: OnSent and Send free them, and the Request, as soon as
  // this returns. The body is null whenever the error is set.
  std::function<void(Request&, GBytes*, GError*)> done;
  ~Request() {
    if (message != nullptr) g_object_unref(message);
  }
};

TOfficeTransfer::TOfficeTransfer(int timeout) {
  // A serving PC on the office's network answers within a second or two; a
  // longer wait only keeps the user from the unreachable page.
  session_ = soup_session_new_with_options("timeout", timeout, "idle-timeout", 30, "user-agent",
                                           "Sitebox office client", nullptr);
  cancel_ = g_cancellable_new();
}

TOfficeTransfer::~TOfficeTransfer() {
  Cancel();
  g_object_unref(cancel_);
  g_object_unref(session_);
}

// A cancelled GCancellable stays cancelled, so a fresh one replaces it; otherwise every later Send
// would fail at once. Requests under way hold their own reference to the old one.
void TOfficeTransfer::Cancel() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  cancel_ = g_cancellable_new();
}

// Runs during the handshake when the default validation objects to the certificate, as with a
// self-signed one. `seen` is set before the pin is looked at because Probe, which has no pin,
// reports it. Returning FALSE ends the handshake, and OnSent then gets an error with `refused`
// already true.
gboolean TOfficeTransfer::OnAcceptCertificate(SoupMessage*, GTlsCertificate* certificate,
                                              GTlsCertificateFlags, gpointer data) {
  auto* request = static_cast<Request*>(data);
  request->seen = FingerprintOf(certificate);
  if (request->pinned.empty()) return TRUE;
  const bool same = PinMatches(request->pinned, request->seen);
  request->refused = !same;
  return same ? TRUE : FALSE;
}

void TOfficeTransfer::Send(const OfficeAddress& address, const char* method,
                           const std::string& path, const std::string& form,
                           const std::string& fingerprint,
                           std::function<void(Request&, GBytes*, GError*)> done) {
  // Owned by no one until OnSent takes it over; the early return below must delete it itself.
  auto* request = new Request;
  request->pinned = fingerprint;
  request->done = std::move(done);
  request->message = soup_message_new(method, OfficeUrl(address, path).c_str());
  if (request->message == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad address");
    // Here the callback runs before Send returns, unlike on the normal path, where it comes from
    // the main loop.
    request->done(*request, nullptr, error);
    g_error_free(error);
    delete request;
    return;
  }
  if (!form.empty()) {
    GBytes* body = g_bytes_new(form.data(), form.size());
    soup_message_set_request_body_from_bytes(request->message, "application/x-www-form-urlencoded",
                                             body);
    g_bytes_unref(body);
  }
  g_signal_connect(request->message, "accept-certificate",
                   G_CALLBACK((Guard<OnAcceptCertificate, FALSE>)), request);
  soup_session_send_and_read_async(session_, request->message, G_PRIORITY_DEFAULT, cancel_,
                                   Guard<OnSent>, request);
}

void TOfficeTransfer::OnSent(GObject* source, GAsyncResult* result, gpointer data) {
  // Frees the Request on every way out, including the cancelled one that skips `done`. Nothing
  // here touches the TOfficeTransfer, which may already be destroyed when a cancelled request
  // ends.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  // A connection that libsoup kept from an earlier request asks no
  // question about its certificate; the pin is checked on what was used.
  if (error == nullptr) {
    const std::string used = FingerprintOf(soup_message_get_tls_peer_certificate(request->message));
    if (!used.empty()) request->seen = used;
    // An answer without TLS has no certificate and fails even when there is no pin. With pin A, a
    // certificate B gives `refused` true, so Check reports the server as reached; no certificate
    // leaves it false, and Check reports it as not reached.
    if (used.empty() || (!request->pinned.empty() && !PinMatches(request->pinned, used))) {
      request->refused = !used.empty();
      if (body != nullptr) g_bytes_unref(body);
      body = nullptr;
      error = g_error_new_literal(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE,
                                  "the server's certificate is not the paired one");
    }
  }
  request->done(*request, body, error);
  if (body != nullptr) g_bytes_unref(body);
  if (error != nullptr) g_error_free(error);
}

void TOfficeTransfer::Probe(const OfficeAddress& address, ProbeDone done) {
  Send(address, "GET", std::string(kPairPagePath), {}, {},
       [done = std::move(done)](Request& r, GBytes*, GError* error) {
         if (error != nullptr) {
           Trace("office-probe-failed", error->message);
           done({}, error->message);
           return;
         }
         done(r.seen, {});
       });
}

// `fingerprint` must not be empty, since Send reads an empty one as no pin.
void TOfficeTransfer::Pair(const OfficeAddress& address, const std::string& fingerprint,
                           const std::string& code, const std::string& name, PairDone done) {
  // Escapes reserved and non-ASCII characters, so a name such as "A&B" travels as "A%26B" and
  // cannot split the form into another field.
  gchar* c = g_uri_escape_string(code.c_str(), nullptr, FALSE);
  gchar* n = g_uri_escape_string(name.c_str(), nullptr, FALSE);
  const std::string form =
      std::string(kPairCodeField) + "=" + c + "&" + std::string(kPairNameField) + "=" + n;
  g_free(c);
  g_free(n);
  Send(address, "POST", std::string(kPairApiPath), form, fingerprint,
       [done = std::move(done)](Request& r, GBytes* body, GError* error) {
         if (error != nullptr) {
           done({}, error->message);
           return;
         }
         gsize size = 0;
         const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
         // g_bytes_get_data may give null for an empty body, and a string_view is not to be built
         // on null.
         const std::string_view text(data != nullptr ? data : "", size);
         // An HTTP error status is not a GError in libsoup, so a refusal by the server also
         // arrives here and is told apart by its status and text.
         done(ParsePairAnswer(static_cast<int>(soup_message_get_status(r.message)), text), {});
       });
}

void TOfficeTransfer::Check(const OfficeAddress& address, const std::string& fingerprint,
                            std::function<void(bool)> done) {
  Send(address, "HEAD", std::string(kPairPagePath), {}, fingerprint,
       [done = std::move(done)](Request& r, GBytes*, GError* error) {
         // `refused` counts as reached because another certificate still proves that something
         // answers at the address.
         done(error == nullptr || r.refused);
       });
}

}  // namespace sitebox::forms
