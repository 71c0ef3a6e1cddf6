// The Rebrand dialog: its layout, the values it shows, its pickers and its
// port field.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// The focus entering or leaving a control, as the window system reports it.
void SendFocus(GtkWidget* w, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.in = in;
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  gtk_widget_send_focus_change(w, event);
  gdk_event_free(event);
}

TEST_F(RebrandTest, TheDialogsLayoutAndTheValuesItShows) {
  Start();
  // Client coordinates of the controls: left, top, width, height; -1 where
  // the toolkit sizes the control to its text.
  const struct {
    const char* name;
    int left, top, width, height;
  } layout[] = {
      {"bvlApp", 8, 8, 556, 221},
      {"bvlSrcDir", 8, 235, 556, 74},
      {"bvlOutputDir", 8, 315, 556, 45},
      {"bvlUpdate", 8, 366, 556, 74},
      {"Label1", 53, 25, -1, -1},
      {"edtImage", 179, 20, 294, 22},
      {"btnSelectImage", 478, 20, 74, 23},
      {"lblAppTitle", 53, 53, -1, -1},
      {"edtTitle", 179, 49, 373, 21},
      {"lblAppIcon", 60, 82, -1, -1},
      {"edtIcon", 179, 78, 294, 21},
      {"btnSelectIcon", 478, 77, 74, 23},
      {"lblToolbar", 32, 112, -1, -1},
      {"cboToolbar", 179, 108, 183, 21},
      {"cboStatusbar", 369, 108, 183, 21},
      {"lblTrayIcon", 20, 141, -1, -1},
      {"cboTrayIcon", 179, 137, 183, 21},
      {"cboFullScreen", 369, 137, 183, 21},
      {"lblIP", 44, 170, -1, -1},
      {"cboIP", 179, 166, 183, 21},
      {"SpinEdit1", 369, 165, 183, 22},
      {"Label6", 42, 200, -1, -1},
      {"cboCopyFiles", 179, 196, 183, 21},
      {"cboOfficeRole", 369, 196, 183, 21},
      {"Label2", 34, 250, -1, -1},
      {"edtSrcDir", 179, 246, 294, 21},
      {"btnSelectSrcDir", 478, 245, 74, 23},
      {"Label4", 27, 280, -1, -1},
      {"edtDataDir", 179, 276, 294, 21},
      {"Button1", 478, 275, 74, 23},
      {"Label3", 39, 331, -1, -1},
      {"edtOutputDir", 179, 327, 294, 21},
      {"btnSelectOutputDir", 478, 326, 74, 23},
      {"lblVersion", 16, 381, -1, -1},
      {"edtVersion", 179, 377, 70, 21},
      {"edtUpdateFeed", 254, 377, 298, 21},
      {"lblUpdateKey", 30, 410, -1, -1},
      {"edtUpdateKey", 179, 406, 373, 21},
      {"Label5", 8, 449, -1, -1},
      {"btnOK", 410, 444, 74, 23},
      {"btnCancel", 490, 444, 74, 23},
  };
  bool seen = false;
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    seen = true;
    GtkAllocation client{};
    gtk_widget_get_allocation(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), &client);
    EXPECT_EQ(client.width, 573);
    EXPECT_EQ(client.height, 477);
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dialog)));
    GtkWidget* fixed = gtk_widget_get_parent(Named(dialog, "edtTitle"));
    GtkAllocation origin{};
    gtk_widget_get_allocation(fixed, &origin);
    constexpr int kSlack = 3;  // GTK's own font and borders
    for (const auto& c : layout) {
      GtkWidget* w = Named(dialog, c.name);
      ASSERT_NE(w, nullptr) << c.name;
      GtkAllocation a{};
      gtk_widget_get_allocation(w, &a);
      EXPECT_NEAR(a.x - origin.x, c.left, kSlack) << c.name;
      EXPECT_NEAR(a.y - origin.y, c.top, kSlack) << c.name;
      if (c.width > 0) {
        EXPECT_NEAR(a.width, c.width, kSlack) << c.name;
      }
      if (c.height > 0) {
        EXPECT_NEAR(a.height, c.height, kSlack) << c.name;
      }
    }
    // Brand.ini's defaults: prompts in the empty path boxes, the title
    // without its quotes, the tray icon off.
    EXPECT_EQ(GetText(dialog, "edtImage"),
              "Select an image for splash screen (*.bmp, *.jpg, *.png)");
    EXPECT_EQ(GetText(dialog, "edtTitle"), "My Program");
    EXPECT_EQ(GetText(dialog, "edtOutputDir"),
              "Where you like to put a generated exe file (eg: desktop)");
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Named(dialog, "cboTrayIcon"))), 1);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Named(dialog, "cboIP"))), 0);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), "8765");
    // A copy starts at version 1.0, without updates.
    EXPECT_EQ(GetText(dialog, "edtVersion"), "1.0");
    EXPECT_EQ(GetText(dialog, "edtUpdateFeed"), "");
    EXPECT_EQ(GetText(dialog, "edtUpdateKey"), "");
    // No part in an office fixed: a copy that serves every address asks.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Named(dialog, "cboOfficeRole"))), 0);
    // Both rows are there in the program folder.
    EXPECT_TRUE(gtk_widget_get_sensitive(Named(dialog, "edtDataDir")));
    EXPECT_TRUE(gtk_widget_get_sensitive(Named(dialog, "edtSrcDir")));
    if (const char* shot = std::getenv("SITEBOX_SCREENSHOT")) {
      PumpFor(std::chrono::seconds(1));  // painted on the screen
      std::system(("import -window root " + std::string(shot)).c_str());
    }
    Click(dialog, "btnCancel");
  });
  ClickRebrand();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(main_->TrayIcon() == nullptr || main_->TrayIcon()->MouseActive());

  // Without data/mysql the database row is off at the next showing.
  std::filesystem::remove_all(prog_ / "data/mysql");
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    EXPECT_FALSE(gtk_widget_get_sensitive(Named(dialog, "edtDataDir")));
    EXPECT_FALSE(gtk_widget_get_sensitive(Named(dialog, "Button1")));
    EXPECT_TRUE(gtk_widget_get_sensitive(Named(dialog, "edtSrcDir")));
    Click(dialog, "btnCancel");
  });
  ClickRebrand();
}

TEST_F(RebrandTest, PickersAndThePortField) {
  Start();
  std::filesystem::create_directories(dir_ / "pics");
  std::ofstream(dir_ / "pics/app.ico", std::ios::binary)
      << *res::LoadDataResourceFrom(SITEBOX_EXE, "RES_CD");
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    // The icon picker: its filter, then the chosen file in the box.
    SetNextChooserAnswer(ChooserAnswer{true, (dir_ / "pics/app.ico").string()});
    Click(dialog, "btnSelectIcon");
    EXPECT_EQ(LastChooserRequest().patterns, "*.ico");
    EXPECT_EQ(LastChooserRequest().start, "");
    EXPECT_EQ(GetText(dialog, "edtIcon"), (dir_ / "pics/app.ico").string());
    // The image picker starts on nothing and takes four patterns.
    SetNextChooserAnswer(ChooserAnswer{false, ""});
    Click(dialog, "btnSelectImage");
    EXPECT_EQ(LastChooserRequest().patterns, "*.bmp;*.jpg;*.jpeg;*.png");
    // The website picker starts at the program's www; a cancel and a
    // folder that does not exist leave the box as it was.
    SetNextChooserAnswer(ChooserAnswer{false, ""});
    Click(dialog, "btnSelectSrcDir");
    EXPECT_TRUE(LastChooserRequest().folder);
    EXPECT_EQ(LastChooserRequest().caption, "Select a directory:");
    EXPECT_EQ(LastChooserRequest().start, (prog_ / "www").string());
    SetNextChooserAnswer(ChooserAnswer{true, (dir_ / "gone").string()});
    Click(dialog, "btnSelectSrcDir");
    EXPECT_EQ(GetText(dialog, "edtSrcDir"), "Where your website files are located (eg: www)");
    SetNextChooserAnswer(ChooserAnswer{true, out_.string()});
    Click(dialog, "btnSelectOutputDir");
    EXPECT_EQ(GetText(dialog, "edtOutputDir"), out_.string());
    // The database picker starts at the box's folder once it has one.
    SetText(dialog, "edtDataDir", " " + (prog_ / "data/shop").string() + " ");
    SetNextChooserAnswer(ChooserAnswer{false, ""});
    Click(dialog, "Button1");
    EXPECT_EQ(LastChooserRequest().start, (prog_ / "data/shop").string());

    // The port field: emptied and left, the number comes back; too large
    // becomes 65535.
    GtkWidget* spin = Named(dialog, "SpinEdit1");
    SendFocus(spin, true);
    gtk_entry_set_text(GTK_ENTRY(spin), "");
    SendFocus(spin, false);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), "8765");
    // Backspaced away one digit at a time, the field passes through shorter
    // numbers; left empty, it still gets back the number it held.
    const std::string held = GetText(dialog, "SpinEdit1");
    SendFocus(spin, true);
    for (std::size_t n = held.size(); n-- > 0;) {
      gtk_entry_set_text(GTK_ENTRY(spin), held.substr(0, n).c_str());
    }
    SendFocus(spin, false);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), held);
    // A number left in the field is the one an emptied field gets back later.
    SendFocus(spin, true);
    gtk_entry_set_text(GTK_ENTRY(spin), "443");
    SendFocus(spin, false);
    SendFocus(spin, true);
    gtk_entry_set_text(GTK_ENTRY(spin), "44");
    gtk_entry_set_text(GTK_ENTRY(spin), "4");
    gtk_entry_set_text(GTK_ENTRY(spin), "");
    SendFocus(spin, false);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), "443");
    SendFocus(spin, true);
    gtk_entry_set_text(GTK_ENTRY(spin), "0");
    SendFocus(spin, false);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), "1");
    gtk_entry_set_text(GTK_ENTRY(spin), "70000");
    SetText(dialog, "edtSrcDir", "www");  // relative: the program's www
    Click(dialog, "btnOK");
  });
  SetNextMsgBoxAnswer(IDOK);
  ClickRebrand();
  EXPECT_EQ(Brand("port"), "65535");
  EXPECT_EQ(Brand("iconfile"), (dir_ / "pics/app.ico").string());
  EXPECT_EQ(Brand("srcdir"), (prog_ / "www").string());
  EXPECT_EQ(Brand("datadir"), (prog_ / "data/shop").string());
  EXPECT_EQ(Brand("outputdir"), out_.string());
}

}  // namespace
}  // namespace sitebox::forms::gui_test
