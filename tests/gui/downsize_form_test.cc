// The down-size dialog.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// The down-size dialog on a program folder of the test's own, without the
// database server: only present components are offered, OK follows the
// ticks, and the confirmation decides.
TEST(DownSizeDialogTest, OffersWhatIsPresentAndOkNeedsATickAndAYes) {
  ASSERT_TRUE(DisplayAvailable());
  const auto dir =
      std::filesystem::temp_directory_path() / ("sitebox-downsize-" + std::to_string(getpid()));
  // Zend is made as a plain file here and curl.so below as a folder; neither has a box in the
  // expected set, so a matching name alone is not enough.
  for (const char* file : {"bin/php/ext/gd.so", "bin/php/ext/mbstring.so", "bin/php/ext/sockets.so",
                           "bin/php/Zend", "www/phpmyadmin/index.php"}) {
    std::filesystem::create_directories((dir / file).parent_path());
    std::ofstream(dir / file) << "x";
  }
  std::filesystem::create_directories(dir / "bin/php/ext/curl.so");  // a folder, not the file
  const std::string prog = dir.string() + "/";
  const auto& table = DownSizeComponents();
  // An unknown name gives table.size(), which is out of range for the check boxes and the array
  // below, so the names used must exist in the table.
  auto index = [&](const std::string& control) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (control == table[i].control) return i;
    }
    return table.size();
  };
  auto tick = [](GtkWidget* box, bool on) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), on);
  };

  {
    TfrmDownSize dialog(prog);
    dialog.FormShow();
    const std::set<std::string> offered = {"chkGd2", "chkMbstring", "chkSockets", "chkPHPMyAdmin"};
    // Goes over the whole table, so a box wrongly enabled fails as well as one wrongly disabled.
    for (const auto& c : table) {
      EXPECT_EQ(gtk_widget_get_sensitive(dialog.CheckBox(index(c.control))),
                offered.count(c.control) == 1)
          << c.control;
    }
    GtkWidget* ok = dialog.btnOK();
    EXPECT_FALSE(gtk_widget_get_sensitive(ok));
    // Tick and untick, in both orders, over two boxes.
    const struct {
      const char* control;
      bool on;
      bool okAfter;
    } steps[] = {{"chkGd2", true, true},  {"chkGd2", false, false},
                 {"chkGd2", true, true},  {"chkPHPMyAdmin", true, true},
                 {"chkGd2", false, true}, {"chkPHPMyAdmin", false, false}};
    // The ticks carry over from step to step: after the fifth, chkGd2 is off but chkPHPMyAdmin is
    // still on, so OK stays enabled until the sixth clears it.
    for (const auto& s : steps) {
      tick(dialog.CheckBox(index(s.control)), s.on);
      EXPECT_EQ(gtk_widget_get_sensitive(ok), s.okAfter) << s.control << (s.on ? " on" : " off");
    }
  }

  // Inside the modal loop: "No" keeps the dialog open, "Yes" closes it with
  // OK and the boxes as ticked; Cancel and the window's close button cancel.
  struct Run {
    TfrmDownSize* dialog;
    std::function<void(TfrmDownSize&)> act;
  };
  // ShowModal blocks, so the actions run from a one-shot timer inside its loop. `run` lives on
  // this stack frame and the timer holds its address, so the timer has to fire before ShowModal
  // returns. The dialog is handed back so that its ticks can be read after closing.
  auto runModal = [&](const std::function<void(TfrmDownSize&)>& act, bool& result) {
    auto dialog = std::make_unique<TfrmDownSize>(prog);
    Run run{dialog.get(), act};
    g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          auto* r = static_cast<Run*>(data);
          r->act(*r->dialog);
          return G_SOURCE_REMOVE;
        },
        &run);
    result = dialog->ShowModal();
    return dialog;
  };
  // Starting at -1 tells "No sent no response", which gives 0, from an action that never ran.
  int responses = 0, responsesAfterNo = -1;
  bool result = false;
  auto yes = runModal(
      [&](TfrmDownSize& d) {
        g_signal_connect(d.Dialog(), "response",
                         G_CALLBACK(+[](GtkDialog*, gint, gpointer n) { ++*static_cast<int*>(n); }),
                         &responses);
        tick(d.CheckBox(index("chkGd2")), true);
        // The click runs its handler before returning, so the answer to the confirmation has to be
        // set first.
        SetNextMsgBoxAnswer(IDNO);
        gtk_button_clicked(GTK_BUTTON(d.btnOK()));
        responsesAfterNo = responses;
        SetNextMsgBoxAnswer(IDYES);
        gtk_button_clicked(GTK_BUTTON(d.btnOK()));
      },
      result);
  EXPECT_EQ(responsesAfterNo, 0);
  EXPECT_TRUE(result);
  // The braces set every entry to false, so the comparison also fails if any other box came back
  // ticked.
  std::array<bool, kDownSizeComponents> onlyGd{};
  onlyGd[index("chkGd2")] = true;
  EXPECT_EQ(yes->Ticked(), onlyGd);
  yes.reset();

  for (const bool byCloseButton : {false, true}) {
    // The returned dialog is not kept, so each round's dialog is destroyed before the next one
    // opens. A box is ticked first, so the false result comes from cancelling and not from an
    // empty choice.
    runModal(
        [&](TfrmDownSize& d) {
          tick(d.CheckBox(index("chkGd2")), true);
          if (byCloseButton) {
            gtk_window_close(GTK_WINDOW(d.Dialog()));
          } else {
            gtk_button_clicked(GTK_BUTTON(d.btnCancel()));
          }
        },
        result);
    EXPECT_FALSE(result) << (byCloseButton ? "close button" : "Cancel");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
