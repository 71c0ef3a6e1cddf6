// The mail dialog: it shows the settings in force, OK gives what was typed
// (and refuses what msmtp could not be given), Cancel gives nothing, and the
// password goes into the desktop's secret store where msmtp looks for it.
// gui.mail_dialog runs these on a session bus with a keyring of its own; the
// secret store's case skips where no secret service answers.
#include <libsecret/secret.h>

#include "dialogs/MailForm.h"
#include "gui_dialogs.h"
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

std::string Text(GtkWidget* dialog, const char* name) {
  return gtk_entry_get_text(GTK_ENTRY(Named(dialog, name)));
}
void Type(GtkWidget* dialog, const char* name, const char* text) {
  gtk_entry_set_text(GTK_ENTRY(Named(dialog, name)), text);
}
void Click(GtkWidget* dialog, const char* name) {
  gtk_button_clicked(GTK_BUTTON(Named(dialog, name)));
}

TEST(MailFormTest, ShowsTheSettingsAndGivesWhatWasTyped) {
  ASSERT_TRUE(DisplayAvailable());
  MailSettings preset;
  preset.host = "smtp.example.com";
  preset.port = 465;
  preset.security = MailSecurity::kTls;
  preset.user = "shop@example.com";
  TfrmMail dialog(preset);
  bool seen = false;
  OnWindow("邮件设置", [&](GtkWidget* d) {
    seen = true;
    EXPECT_EQ(Text(d, "edtHost"), "smtp.example.com");
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Named(d, "SpinPort"))), 465);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Named(d, "cboSecurity"))), 1);
    EXPECT_EQ(Text(d, "edtPassword"), "");
    // A line break in the login would reach msmtp's configuration: refused
    // with a word to the user, and the dialog stays for a correction.
    Type(d, "edtUser", "shop\npasswordeval rm");
    SetNextMsgBoxAnswer(IDOK);
    Click(d, "btnOK");
    OnWindow("邮件设置", [&](GtkWidget* again) {
      EXPECT_NE(LastMsgBoxText().find("用户名"), std::string::npos) << LastMsgBoxText();
      Type(again, "edtUser", "alice");
      Type(again, "edtPassword", "s3cret");
      gtk_combo_box_set_active(GTK_COMBO_BOX(Named(again, "cboSecurity")), 0);
      gtk_spin_button_set_value(GTK_SPIN_BUTTON(Named(again, "SpinPort")), 587);
      Click(again, "btnOK");
    });
  });
  const std::optional<MailSettings> chosen = dialog.ShowModal();
  ASSERT_TRUE(seen);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->host, "smtp.example.com");
  EXPECT_EQ(chosen->port, 587);
  EXPECT_EQ(chosen->security, MailSecurity::kStartTls);
  EXPECT_EQ(chosen->user, "alice");
  EXPECT_EQ(dialog.Password(), "s3cret");
  // The entry keeps no copy.
  EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(Named(dialog.Dialog(), "edtPassword"))), std::string());

  TfrmMail again(preset);
  OnWindow("邮件设置", [&](GtkWidget* d) { Click(d, "btnCancel"); });
  EXPECT_FALSE(again.ShowModal());
}

TEST(MailFormTest, ThePasswordGoesWhereMsmtpLooksForIt) {
  MailSettings s;
  s.host = "127.0.0.1";
  s.user = "alice";
  const std::string why = StoreMailPassword(s, "s3cret");
  if (!why.empty()) GTEST_SKIP() << "no secret service on the session bus: " << why;
  // msmtp asks by these attributes alone, under no schema of its own
  // (secret-tool's lookup is the same).
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("host"), const_cast<char*>("127.0.0.1"));
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("smtp"));
  g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>("alice"));
  GError* error = nullptr;
  gchar* found = secret_password_lookupv_sync(nullptr, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  ASSERT_NE(found, nullptr) << (error != nullptr ? error->message : "");
  EXPECT_STREQ(found, "s3cret");
  secret_password_free(found);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
