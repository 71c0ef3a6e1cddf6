// The Rebrand command: what Go writes, what Cancel leaves, a product that is
// running where it is to be written, and an output among the program's files.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Drives the Rebrand command through its dialog and judges the outcome by the names in the output
// folder, the text of the last message box and the window's cursor. A handler that fills in the
// dialog, and where an error is expected the answer to its box, are set up before the command is
// clicked. A missing folder gives an empty set here, so a check for no names holds whether the
// folder is absent or empty.
std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> out;
  if (!std::filesystem::is_directory(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

TEST_F(RebrandTest, GoWritesTheProductAndCancelWritesNothing) {
  Start();
  // Clears text left by an earlier box, so that the empty text expected after Go means this run
  // raised none.
  ForgetLastMsgBoxText();
  const std::string before = ReadAll(brand_);
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    SetText(dialog, "edtTitle", "Changed");
    SetText(dialog, "edtOutputDir", out_.string());
    Click(dialog, "btnCancel");
  });
  ClickRebrand();
  EXPECT_EQ(ReadAll(brand_), before);
  EXPECT_TRUE(Names(out_).empty());

  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    // The blanks around the title and the version are deliberate: "  Shop  " must be stored as
    // "Shop" and " 1.1 " as "1.1".
    SetText(dialog, "edtTitle", "  Shop  ");
    SetText(dialog, "edtOutputDir", out_.string());
    SetText(dialog, "edtVersion", " 1.1 ");
    SetText(dialog, "edtUpdateFeed", "https://example.com/shop.feed");
    SetText(dialog, "edtUpdateKey", "S2V5S2V5");
    Click(dialog, "btnOK");
  });
  ClickRebrand();
  EXPECT_EQ(LastMsgBoxText(), "");  // no error box
  EXPECT_EQ(Brand("title"), "Shop");
  // Sets are compared whole, so a stray extra entry fails the test just as a missing one does.
  EXPECT_EQ(Names(out_),
            (std::set<std::string>{"runme", "autorun.inf", "autorun.sh", "bin", "data", "www"}));
  EXPECT_EQ(Names(out_ / "data"), (std::set<std::string>{"mysql", "shop"}));
  EXPECT_EQ(ReadAll(out_ / "www/index.php"), "<?php echo 1;");
  res::ResourceSet runme;
  ASSERT_EQ(res::ReadResources((out_ / "runme").string(), runme), res::ReadStatus::kOk);
  const std::string config =
      runme.Find(res::RT_RCDATA, *res::ResName::Text("RES_CONFIG_INI"))->data;
  EXPECT_EQ(TKel::ReadIniString(brand_, "INI", "brand"), "1");
  EXPECT_NE(config.find("brand=1"), std::string::npos);
  EXPECT_NE(config.find("title=\"Shop\""), std::string::npos);
  // The copy's updates, in its own Config.ini as its other values are.
  EXPECT_NE(config.find("version=\"1.1\""), std::string::npos);
  EXPECT_NE(config.find("updatefeed=\"https://example.com/shop.feed\""), std::string::npos);
  EXPECT_NE(config.find("updatekey=\"S2V5S2V5\""), std::string::npos);
  const res::Resource* group =
      runme.Find(res::RT_GROUP_ICON, *res::ResName::Text("MAINICON"), res::kLangEnglishUs);
  // Stops the test here on null, since the next line dereferences the group.
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(ico::ParseIconGroup(group->data)->entries.size(), 8u);  // RES_CD's eight images
  // The cursor and the band are back.
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(main_->Window()))), nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(main_->Band()));
  EXPECT_FALSE(gtk_widget_get_visible(main_->Progress()));
}

TEST_F(RebrandTest, ARunningRunmeGivesTheErrorBoxAndKeepsRunning) {
  Start();
  // Any program that keeps running will do as the busy file: Linux refuses to open a running
  // executable for writing, which gives "Text file busy".
  std::filesystem::copy_file("/bin/sleep", out_ / "runme");
  chmod((out_ / "runme").c_str(), 0755);
  const pid_t pid = fork();
  if (pid == 0) {
    // The 60 seconds bound the child's life should a failed assertion leave the test before the
    // kill below.
    execl((out_ / "runme").c_str(), "runme", "60", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit ends the child without running the test program's own
    // exit handlers.
    _exit(127);
  }
  // Between fork and exec the child still runs the test program's image, and runme is not busy
  // yet.
  ASSERT_TRUE(
      PumpUntil([&] { return TKel::GetProcessImagePath(pid) == (out_ / "runme").string(); }));
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    SetText(dialog, "edtOutputDir", out_.string());
    Click(dialog, "btnOK");
  });
  SetNextMsgBoxAnswer(IDOK);
  ClickRebrand();
  EXPECT_EQ(LastMsgBoxText(),
            "Cannot create file \"" + (out_ / "runme").string() + "\". Text file busy");
  EXPECT_EQ(Names(out_), (std::set<std::string>{"runme"}));
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
  // Reaps the killed child, which would otherwise stay as a zombie.
  waitpid(pid, nullptr, 0);
  // A null cursor means the window has none of its own, so the failed build has to restore it too.
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(main_->Window()))), nullptr);
}

// The user chose the program's own data folder as the output: the error box
// says why the build was refused, and nothing was written there.
TEST_F(RebrandTest, AnOutputAmongTheProgramsFilesGivesTheErrorBoxAndWritesNothing) {
  Start();
  ForgetLastMsgBoxText();
  // Taken before the command, since the folder already belongs to the program and need not be
  // empty.
  const std::set<std::string> before = Names(prog_ / "data");
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    SetText(dialog, "edtOutputDir", (prog_ / "data").string());
    Click(dialog, "btnOK");
  });
  SetNextMsgBoxAnswer(IDOK);
  ClickRebrand();
  EXPECT_EQ(LastMsgBoxText(), "The rebranded product cannot be written to \"" +
                                  (prog_ / "data").string() +
                                  "\": it lies inside the program's data folder. Its copy would "
                                  "overwrite the running product's files. Choose another output "
                                  "folder.");
  EXPECT_EQ(Names(prog_ / "data"), before);
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(main_->Window()))), nullptr);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
