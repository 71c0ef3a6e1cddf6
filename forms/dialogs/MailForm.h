// TfrmMail: the site's outgoing mail server, reached from the tray's
// "邮件设置(&M)": the server, its port and kind of TLS, the login and the
// sender. It shows the settings in force (the user's own, else the author's
// Config.ini preset); the caller keeps what OK gives in the user's mail.ini
// (stack/mail_sender.h). The password never goes there: StoreMailPassword
// puts it into the desktop's secret store, where the carried msmtp finds it.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "mail_rules.h"

namespace sitebox::forms {

class TfrmMail {
 public:
  explicit TfrmMail(const MailSettings& shown);
  ~TfrmMail();
  TfrmMail(const TfrmMail&) = delete;
  TfrmMail& operator=(const TfrmMail&) = delete;

  // The settings OK gave, nullopt on Cancel. OK with settings that cannot be
  // used says why and keeps the dialog open.
  std::optional<MailSettings> ShowModal();
  // The password typed; empty: keep the one in the secret store.
  const std::string& Password() const { return password_; }
  GtkWidget* Dialog() const { return dialog_; }

 private:
  void FormShow();
  MailSettings Entered() const;

  MailSettings shown_;
  std::string password_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* edtHost = nullptr;
  GtkWidget* SpinPort = nullptr;
  GtkWidget* cboSecurity = nullptr;
  GtkWidget* edtUser = nullptr;
  GtkWidget* edtPassword = nullptr;
  GtkWidget* edtFrom = nullptr;
};

// Keeps `password` for the login of `s` in the desktop's secret store (the
// default collection, under MailSecretAttributes); empty when it did, else
// the store's reason.
std::string StoreMailPassword(const MailSettings& s, const std::string& password);

}  // namespace sitebox::forms
