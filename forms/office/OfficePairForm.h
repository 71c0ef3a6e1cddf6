// TfrmOfficePair: pairing a client with a serving PC. It lists the serving
// PCs of this product that Avahi finds (one found is chosen at once) and
// takes a typed address; for the chosen one it fetches the certificate and
// shows its fingerprint, to be compared with the one on the serving PC's
// "连接其他设备…" window, then sends the code shown there with this
// device's name. Paired, it hands back what the client keeps: the address,
// the pin and the device key.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "office/office_browse.h"
#include "office/office_transfer.h"
#include "office_client_store.h"

namespace sitebox::forms {

struct PairResult {
  OfficePairing pairing;
  std::string key;
};

class TfrmOfficePair {
 public:
  // `title`: the product's; `appid`: the id the servers' TXT must name;
  // `parent`: the main window when pairing again, else null; `notice`: why
  // pairing is asked for again (a removed device), shown at the top.
  TfrmOfficePair(const std::string& title, const std::string& appid, GtkWindow* parent,
                 const std::string& notice = {});
  ~TfrmOfficePair();
  TfrmOfficePair(const TfrmOfficePair&) = delete;
  TfrmOfficePair& operator=(const TfrmOfficePair&) = delete;

  // Runs until paired (the result) or cancelled (nullopt).
  std::optional<PairResult> ShowModal();

  GtkWidget* Dialog() const { return dialog_; }
  GtkWidget* AddressEntry() const { return edtAddress; }
  GtkWidget* CodeEntry() const { return edtCode; }
  std::string Fingerprint() const { return fingerprint_; }
  std::string StatusText() const;
  void btnConnectClick();
  void btnPairClick();

 private:
  void ServersChanged();
  void Choose(const OfficeAddress& address, const std::string& name);
  void ShowStatus(const std::string& text, bool error);

  std::string title_, appid_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* lblNotice = nullptr;
  GtkWidget* lstServers = nullptr;
  GtkWidget* lblNoServer = nullptr;
  GtkWidget* edtAddress = nullptr;
  GtkWidget* btnConnect = nullptr;
  GtkWidget* pnlPair = nullptr;
  GtkWidget* lblServer = nullptr;
  GtkWidget* lblFingerprint = nullptr;
  GtkWidget* edtCode = nullptr;
  GtkWidget* edtName = nullptr;
  GtkWidget* btnPair = nullptr;
  GtkWidget* lblStatus = nullptr;
  std::unique_ptr<TOfficeBrowser> browser_;
  TOfficeTransfer transfer_;
  bool chosen_ = false;  // the user (or the one found server) chose one
  std::optional<OfficeAddress> address_;
  std::string serverName_, fingerprint_;
  std::optional<PairResult> result_;
};

}  // namespace sitebox::forms
