// Printing a page.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Loads a page whose script calls window.print(), with a file path queued as the answer, then
// cancels a second print, counting dialogs from a starting value.
TEST_F(ShellTest, ThePagesPrintReachesThePrintOperationAndPrintsToAFile) {
  server_.Set("/print", Page("Printable", "<h1>To paper</h1><script>window.print();</script>"));
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const int before = PrintDialogsShown();
  const auto pdf = dir_ / "page.pdf";
  SetNextPrintAnswer(pdf.string());
  Go(server_.Url("/print"));
  ASSERT_TRUE(PumpUntil([&] { return PrintDialogsShown() == before + 1; }));
  // The file can exist before it has contents, so the wait is for the PDF signature.
  ASSERT_TRUE(PumpUntil([&] { return ReadAll(pdf).starts_with("%PDF"); }));
  // Ctrl+P asks the same way; Cancel prints nothing.
  SetNextPrintAnswer("");
  PressKey(GTK_WIDGET(main_->Window()), GDK_KEY_p, GDK_CONTROL_MASK);
  EXPECT_EQ(PrintDialogsShown(), before + 2);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
