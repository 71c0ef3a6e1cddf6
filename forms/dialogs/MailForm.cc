#include "MailForm.h"

#include <libsecret/secret.h>

#include "gui_dialogs.h"
#include "gui_guard.h"
#include "shell_texts.h"

namespace sitebox::forms {

namespace {

constexpr int kStartTlsItem = 0;
constexpr int kTlsItem = 1;

GtkWidget* Row(GtkWidget* fixed, const char* caption, GtkWidget* field, const char* name, int top) {
  GtkWidget* label = gtk_label_new(caption);
  PutFixed(fixed, label, 16, top + 6);
  gtk_widget_set_name(field, name);
  SetFixedSize(field, 236, -1);
  PutFixed(fixed, field, 108, top);
  return field;
}

std::string EntryText(GtkWidget* entry) {
  return gtk_entry_get_text(GTK_ENTRY(entry));
}

// msmtp's own entry, so that the carried msmtp finds the password there; its
// name is not matched, as msmtp and secret-tool store theirs under others.
const SecretSchema* MailSchema() {
  static const SecretSchema schema = {kMailSecretSchema.data(),
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

}  // namespace

TfrmMail::TfrmMail(const MailSettings& shown) : shown_(shown) {
  GtkWidget* fixed = nullptr;
  dialog_ = NewFixedDialog("邮件设置", 360, 372, &fixed);
  edtHost = Row(fixed, "发信服务器：", gtk_entry_new(), "edtHost", 12);
  SpinPort = Row(fixed, "端口号：", gtk_spin_button_new_with_range(1, 65535, 1), "SpinPort", 52);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(SpinPort), TRUE);
  cboSecurity = Row(fixed, "加密方式：", gtk_combo_box_text_new(), "cboSecurity", 92);
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(cboSecurity), "STARTTLS（通常端口 587）");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(cboSecurity), "TLS（通常端口 465）");
  edtUser = Row(fixed, "用户名：", gtk_entry_new(), "edtUser", 132);
  edtPassword = Row(fixed, "密码：", gtk_entry_new(), "edtPassword", 172);
  gtk_entry_set_visibility(GTK_ENTRY(edtPassword), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(edtPassword), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_placeholder_text(GTK_ENTRY(edtPassword), "留空则保留已保存的密码");
  edtFrom = Row(fixed, "发件人地址：", gtk_entry_new(), "edtFrom", 212);
  gtk_entry_set_placeholder_text(GTK_ENTRY(edtFrom), "留空则用网站自己的");

  GtkWidget* lblNote = gtk_label_new(
      "服务器的证书按系统的证书库验证。\n密码保存在桌面的钥匙环中，不写入文件。\n"
      "发不出的邮件留在发件箱里，稍后自动重发。");
  gtk_label_set_xalign(GTK_LABEL(lblNote), 0);
  SetFixedSize(lblNote, 328, -1);
  PutFixed(fixed, lblNote, 16, 258);

  GtkWidget* ok = gtk_button_new_with_label("确定");
  GtkWidget* cancel = gtk_button_new_with_label("取消");
  gtk_widget_set_name(ok, "btnOK");
  gtk_widget_set_name(cancel, "btnCancel");
  for (GtkWidget* b : {ok, cancel}) SetFixedSize(b, 75, 25);
  PutFixed(fixed, ok, 188, 336);
  PutFixed(fixed, cancel, 270, 336);
  AnswerOnClick(ok, dialog_, GTK_RESPONSE_OK);
  AnswerOnClick(cancel, dialog_, GTK_RESPONSE_CANCEL);
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog_)));
}

TfrmMail::~TfrmMail() {
  gtk_widget_destroy(dialog_);
}

void TfrmMail::FormShow() {
  gtk_entry_set_text(GTK_ENTRY(edtHost), shown_.host.c_str());
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(SpinPort), shown_.port);
  gtk_combo_box_set_active(GTK_COMBO_BOX(cboSecurity),
                           shown_.security == MailSecurity::kTls ? kTlsItem : kStartTlsItem);
  gtk_entry_set_text(GTK_ENTRY(edtUser), shown_.user.c_str());
  gtk_entry_set_text(GTK_ENTRY(edtFrom), shown_.from.c_str());
}

MailSettings TfrmMail::Entered() const {
  gtk_spin_button_update(GTK_SPIN_BUTTON(SpinPort));
  MailSettings s;
  s.host = EntryText(edtHost);
  s.port = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(SpinPort));
  s.security = gtk_combo_box_get_active(GTK_COMBO_BOX(cboSecurity)) == kTlsItem
                   ? MailSecurity::kTls
                   : MailSecurity::kStartTls;
  s.user = EntryText(edtUser);
  s.from = EntryText(edtFrom);
  return s;
}

std::optional<MailSettings> TfrmMail::ShowModal() {
  FormShow();
  while (RunModal(GTK_DIALOG(dialog_)) == GTK_RESPONSE_OK) {
    const MailSettings s = Entered();
    const std::string problem = MailSettingsProblem(s);
    if (problem.empty()) {
      password_ = EntryText(edtPassword);
      // The entry's copy goes at once; only the caller's stays, on its way
      // to the secret store.
      gtk_entry_set_text(GTK_ENTRY(edtPassword), "");
      return s;
    }
    MsgBox(problem, MB_OK | MB_ICONWARNING);
  }
  return std::nullopt;
}

std::string StoreMailPassword(const MailSettings& s, const std::string& password) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  const auto pairs = MailSecretAttributes(s);
  for (const auto& [key, value] : pairs) {
    g_hash_table_insert(attributes, const_cast<char*>(key.c_str()),
                        const_cast<char*>(value.c_str()));
  }
  const std::string label = "邮件密码 " + s.user + "@" + s.host;
  GError* error = nullptr;
  const gboolean stored =
      secret_password_storev_sync(MailSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), password.c_str(), nullptr, &error);
  g_hash_table_unref(attributes);
  if (stored) return {};
  std::string why = error != nullptr ? error->message : "no secret store";
  if (error != nullptr) g_error_free(error);
  return why;
}

}  // namespace sitebox::forms
