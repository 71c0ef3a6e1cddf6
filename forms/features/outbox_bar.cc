#include "outbox_bar.h"

#include "gui_guard.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// The sender's change, carried to the main loop; the bar may be gone by then.
gboolean RefreshLater(gpointer data) {
  auto* weak = static_cast<std::weak_ptr<TOutboxBar*>*>(data);
  if (const std::shared_ptr<TOutboxBar*> bar = weak->lock()) (*bar)->Refresh();
  return G_SOURCE_REMOVE;
}

void FreeWeak(gpointer data) {
  delete static_cast<std::weak_ptr<TOutboxBar*>*>(data);
}

}  // namespace

TOutboxBar::TOutboxBar(MailSender& sender, std::function<void()> openSettings)
    : sender_(sender), openSettings_(std::move(openSettings)) {
  alive_ = std::make_shared<TOutboxBar*>(this);
  bar_ = gtk_info_bar_new();
  gtk_widget_set_name(bar_, "OutboxBar");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_), GTK_MESSAGE_WARNING);
  lblText_ = gtk_label_new("");
  gtk_widget_set_name(lblText_, "lblOutboxText");
  gtk_label_set_line_wrap(GTK_LABEL(lblText_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(lblText_), 0);
  gtk_label_set_selectable(GTK_LABEL(lblText_), TRUE);
  // Selectable for copying the server's words, but it takes no focus: shown,
  // it would take the page's and show its whole text selected.
  gtk_widget_set_can_focus(lblText_, FALSE);
  gtk_widget_set_hexpand(lblText_, TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_))), lblText_);
  const std::pair<const char*, Response> buttons[] = {
      {"邮件设置…", kSettings}, {"立即重发", kRetry}, {"关闭", kClose}};
  for (const auto& [caption, response] : buttons) {
    GtkWidget* b = gtk_info_bar_add_button(GTK_INFO_BAR(bar_), caption, response);
    gtk_widget_set_can_focus(b, FALSE);  // the focus stays in the page
  }
  g_signal_connect(bar_, "response", G_CALLBACK(Guard<OnResponse>), this);
  gtk_widget_show_all(bar_);
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);
  g_object_ref_sink(bar_);
  const std::weak_ptr<TOutboxBar*> weak = alive_;
  sender_.OnChange([weak] {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RefreshLater, new std::weak_ptr<TOutboxBar*>(weak),
                    FreeWeak);
  });
  Refresh();
}

TOutboxBar::~TOutboxBar() {
  // After this no change of the sender's reaches the bar.
  sender_.OnChange(nullptr);
  alive_.reset();
  g_signal_handlers_disconnect_by_data(bar_, this);
  g_object_unref(bar_);
}

std::string TOutboxBar::Text() const {
  return gtk_widget_get_visible(bar_) ? shown_ : std::string();
}

void TOutboxBar::Refresh() {
  const OutboxStatus status = sender_.Status();
  const bool waitsForAReason = status.waiting > 0 && !status.reason.empty();
  if (closedOn_ && !(*closedOn_ == status)) closedOn_.reset();
  if (!waitsForAReason || closedOn_) {
    if (gtk_widget_get_visible(bar_)) Trace("outbox-hidden", std::to_string(status.waiting));
    gtk_widget_hide(bar_);
    return;
  }
  const std::string text = OutboxNotice(status.waiting, status.reason);
  if (text != shown_ || !gtk_widget_get_visible(bar_)) Trace("outbox-shown", text);
  shown_ = text;
  gtk_label_set_text(GTK_LABEL(lblText_), text.c_str());
  gtk_widget_show(bar_);
}

void TOutboxBar::OnResponse(GtkInfoBar*, gint response, gpointer data) {
  auto* self = static_cast<TOutboxBar*>(data);
  switch (response) {
    case kSettings:
      if (self->openSettings_) self->openSettings_();
      break;
    case kRetry:
      self->sender_.SendNow();
      break;
    case kClose:
      self->closedOn_ = self->sender_.Status();
      self->Refresh();
      break;
    default:
      break;
  }
}

}  // namespace sitebox::forms
