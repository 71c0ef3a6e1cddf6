#include "SettingsForm.h"

#include <string>

#include "gui_dialogs.h"
#include "gui_guard.h"
#include "shell_texts.h"

namespace sitebox::forms {

TfrmSettings::TfrmSettings(ServerStack& stack) : stack_(stack) {
  GtkWidget* fixed = nullptr;
  dialog_ = NewFixedDialog("服务器设置", 291, 131, &fixed);

  // The bevel around the two rows.
  GtkWidget* bvlServer = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(bvlServer), GTK_SHADOW_ETCHED_IN);
  SetFixedSize(bvlServer, 275, 82);
  PutFixed(fixed, bvlServer, 8, 8);

  GtkWidget* lblIP = gtk_label_new("IP地址：");
  PutFixed(fixed, lblIP, 24, 26);
  cboIP = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(cboIP), "127.0.0.1 - LOOPBACK (是)");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(cboIP), "127.0.0.1 - LOOPBACK (否)");
  SetFixedSize(cboIP, 180, -1);
  PutFixed(fixed, cboIP, 88, 20);

  GtkWidget* lblPort = gtk_label_new("端口号：");
  PutFixed(fixed, lblPort, 24, 60);
  SpinEdit1 = gtk_spin_button_new_with_range(kMinPort, kMaxPort, 1);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(SpinEdit1), TRUE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(SpinEdit1), kMinPort);
  SetFixedSize(SpinEdit1, 180, -1);
  PutFixed(fixed, SpinEdit1, 88, 54);

  GtkWidget* ok = gtk_button_new_with_label("确定");
  GtkWidget* cancel = gtk_button_new_with_label("取消");
  for (GtkWidget* b : {ok, cancel}) {
    SetFixedSize(b, 75, 25);
    gtk_widget_set_can_focus(b, FALSE);  // not tab stops
  }
  PutFixed(fixed, ok, 126, 98);
  PutFixed(fixed, cancel, 208, 98);
  AnswerOnClick(ok, dialog_, GTK_RESPONSE_OK);
  AnswerOnClick(cancel, dialog_, GTK_RESPONSE_CANCEL);
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog_)));
}

TfrmSettings::~TfrmSettings() {
  gtk_widget_destroy(dialog_);
}

void TfrmSettings::FormShow() {
  shownItem_ = IpItemForValue(stack_.ReadConfig("ip"));
  shownPort_ = PortFieldValue(stack_.ReadConfig("port"));
  // The index must follow the order in which the constructor appended the items: 0 for the first,
  // 1 for the second.
  gtk_combo_box_set_active(GTK_COMBO_BOX(cboIP), shownItem_);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(SpinEdit1), shownPort_);
}

bool TfrmSettings::btnOKClick() {
  // The spin field keeps its value within 1..65535; a half-typed number is
  // taken as it stands when it is valid, else the last valid value stays.
  gtk_spin_button_update(GTK_SPIN_BUTTON(SpinEdit1));
  // No selection (-1) counts as the second item, so IpValueForItem receives only 0 or 1.
  const int item = gtk_combo_box_get_active(GTK_COMBO_BOX(cboIP)) == 0 ? 0 : 1;
  const int port = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(SpinEdit1));
  stack_.WriteConfig("ip", IpValueForItem(item));
  stack_.WriteConfig("port", std::to_string(port));
  // Both values are written even if unchanged; only the result differs. With 80 shown, entering
  // 8080 gives true, while leaving 80 and the same list item gives false.
  return item != shownItem_ || port != shownPort_;
}

bool TfrmSettings::ShowModal() {
  FormShow();
  // False therefore means either cancelled or confirmed without a change.
  if (RunModal(GTK_DIALOG(dialog_)) != GTK_RESPONSE_OK) return false;
  return btnOKClick();
}

}  // namespace sitebox::forms
