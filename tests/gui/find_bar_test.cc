// The find bar.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Drives the bar through key events and reads its count text after each one. The three paragraphs
// differ in case, so a count of 3 also shows that the search ignores it.
TEST_F(ShellTest, TheFindBarCountsMatchesWrapsAroundAndGivesTheFocusBack) {
  server_.Set("/words", Page("Words", "<p>apple pie</p><p>Apple tree</p><p>APPLE juice</p>"));
  Start();
  Go(server_.Url("/words"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Words"));
  GtkWidget* window = GTK_WIDGET(main_->Window());
  TFindBar* bar = main_->FindBar();
  ASSERT_FALSE(bar->Open());
  PressKey(window, GDK_KEY_f, GDK_CONTROL_MASK);
  ASSERT_TRUE(bar->Open());
  EXPECT_TRUE(gtk_widget_has_focus(bar->Entry()));
  // Below the band, above the page.
  GtkAllocation band, found, page;
  // GTK sizes the newly shown bar from the main loop, so the loop has to run until it has a real
  // height before positions can be compared.
  ASSERT_TRUE(PumpUntil([&] {
    gtk_widget_get_allocation(bar->Widget(), &found);
    return found.height > 1;
  }));
  gtk_widget_get_allocation(main_->Band(), &band);
  gtk_widget_get_allocation(GTK_WIDGET(main_->Browser()), &page);
  EXPECT_GE(found.y, band.y + band.height);
  EXPECT_LE(found.y + found.height, page.y);

  bar->SetText("apple");
  ASSERT_TRUE(PumpUntil([&] { return bar->CountText() == "第 1 个，共 3 个"; }))
      << bar->CountText();
  const struct {
    GtkWidget* to;
    guint key, state;
    const char* count;
  } steps[] = {
      {bar->Entry(), GDK_KEY_Return, 0, "第 2 个，共 3 个"},
      {window, GDK_KEY_F3, 0, "第 3 个，共 3 个"},
      {bar->Entry(), GDK_KEY_Return, 0, "第 1 个，共 3 个"},  // wraps around
      {bar->Entry(), GDK_KEY_Return, GDK_SHIFT_MASK, "第 3 个，共 3 个"},
      {window, GDK_KEY_F3, GDK_SHIFT_MASK, "第 2 个，共 3 个"},
  };
  // Each step starts where the last one stopped: from 1, two steps forward reach 3, the third
  // wraps to 1, Shift+Enter wraps back to 3 and Shift+F3 goes to 2.
  for (const auto& s : steps) {
    PressKey(s.to, s.key, s.state);
    EXPECT_EQ(bar->CountText(), s.count) << s.key << " " << s.state;
  }
  bar->SetText("pear");
  EXPECT_TRUE(PumpUntil([&] { return bar->CountText() == "找不到"; })) << bar->CountText();

  PressKey(bar->Entry(), GDK_KEY_Escape);
  EXPECT_FALSE(bar->Open());
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(main_->Browser())));
}

}  // namespace
}  // namespace sitebox::forms::gui_test
