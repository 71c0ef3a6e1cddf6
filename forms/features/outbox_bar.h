// TOutboxBar: the bar over the page that tells the user of the site's mail
// that could not go (stack/mail_sender.h): how many messages wait in the
// outbox and why ("2 封邮件尚未发出：无法连接发信服务器：..."), with the
// mail settings, a try now and a close. It shows only while a message waits
// for a reason (not while one is merely on its way), and a close holds until
// something changes: more mail waits, or the reason is another. Nothing pops
// up; the page goes on working under it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail_sender.h"

namespace sitebox::forms {

class TOutboxBar {
 public:
  // `openSettings` runs for "邮件设置".
  TOutboxBar(MailSender& sender, std::function<void()> openSettings);
  ~TOutboxBar();
  TOutboxBar(const TOutboxBar&) = delete;
  TOutboxBar& operator=(const TOutboxBar&) = delete;

  GtkWidget* Bar() const { return bar_; }
  // What the bar says now; empty while it is hidden.
  std::string Text() const;
  // Shows the sender's status as it is now. The sender's changes call it on
  // the main loop; the window calls it after the settings changed.
  void Refresh();

 private:
  enum Response { kSettings = 1, kRetry = 2, kClose = 3 };
  static void OnResponse(GtkInfoBar*, gint response, gpointer self);

  MailSender& sender_;
  std::function<void()> openSettings_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* lblText_ = nullptr;
  // What the user closed the bar on; it stays closed while that holds.
  std::optional<OutboxStatus> closedOn_;
  std::string shown_;
  std::shared_ptr<TOutboxBar*> alive_;
};

}  // namespace sitebox::forms
