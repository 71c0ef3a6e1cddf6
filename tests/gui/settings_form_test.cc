// The Server settings dialog: what it shows comes from Config.ini, and what
// OK writes back there.
#include "dialogs/SettingsForm.h"
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

GtkWidget* ButtonLabelled(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) != nullptr &&
      label == gtk_button_get_label(GTK_BUTTON(root))) {
    return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = ButtonLabelled(GTK_WIDGET(l->data), label);
  }
  g_list_free(children);
  return found;
}

// Each case opens the dialog on its own Config.ini, reads the two fields as
// the user sees them, sets them (the port typed, as text) and leaves with
// OK or Cancel. Item 0 of the list is the loopback address only, item 1
// every interface ("all").
TEST(SettingsDialogTest, ShowsConfigIniAndOkWritesItBack) {
  ASSERT_TRUE(DisplayAvailable());
  const auto dir =
      std::filesystem::temp_directory_path() / ("sitebox-settings-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* lines;
    int shownItem, shownPort;
    int newItem;
    const char* typedPort;
    const char* button;
    const char* ip;  // Config.ini afterwards
    const char* port;
    bool changed;
  } const cases[] = {
      {"ip=127.0.0.1\nport=8080\n", 0, 8080, 1, "8081", "确定", "all", "8081", true},
      {"ip=all\nport=80\n", 1, 80, 1, "80", "确定", "all", "80", false},
      {"ip=all\nport=80\n", 1, 80, 0, "80", "确定", "127.0.0.1", "80", true},
      // Out of range and unknown values are shown as the dialog can hold them.
      {"ip=10.0.0.1\nport=99999\n", 1, 65535, 0, "3306", "确定", "127.0.0.1", "3306", true},
      // Cancel writes nothing.
      {"ip=127.0.0.1\nport=8080\n", 0, 8080, 1, "9090", "取消", "127.0.0.1", "8080", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string config = (dir / "Config.ini").string();
    std::ofstream(config) << "[INI]\ntitle=Kept\n" << c.lines << "brand=0\n";
    ServerStack stack;
    stack.ConfigFile = config;
    TfrmSettings settings(stack);
    int shownItem = -1, shownPort = -1;
    bool reached = false;
    OnWindow("服务器设置", [&](GtkWidget* dialog) {
      reached = true;
      GtkWidget* ip = Named(dialog, "GtkComboBoxText");
      GtkWidget* port = Named(dialog, "GtkSpinButton");
      GtkWidget* button = ButtonLabelled(dialog, c.button);
      if (ip == nullptr || port == nullptr || button == nullptr) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return;
      }
      shownItem = gtk_combo_box_get_active(GTK_COMBO_BOX(ip));
      shownPort = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(port));
      gtk_combo_box_set_active(GTK_COMBO_BOX(ip), c.newItem);
      gtk_entry_set_text(GTK_ENTRY(port), c.typedPort);
      gtk_button_clicked(GTK_BUTTON(button));
    });
    const bool changed = settings.ShowModal();
    ASSERT_TRUE(reached);
    EXPECT_EQ(shownItem, c.shownItem);
    EXPECT_EQ(shownPort, c.shownPort);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(TKel::ReadIniString(config, "INI", "ip"), c.ip);
    EXPECT_EQ(TKel::ReadIniString(config, "INI", "port"), c.port);
    EXPECT_EQ(TKel::ReadIniString(config, "INI", "title"), "Kept");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
