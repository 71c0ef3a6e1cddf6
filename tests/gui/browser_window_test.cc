// The browser window every window is made of: navigation, the address box
// with its history, and the zoom.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Follows one session through its history. Each navigation waits for the new page's title before
// anything is checked, because loads finish asynchronously and the buttons and the address box
// would otherwise still show the previous page.
TEST_F(ShellTest, BackForwardAndTheAddressBoxWithItsHistory) {
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  Go("  " + server_.Url("/a") + " ");  // blanks around the address are dropped
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
  Go(server_.Url("/b"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Page B"));
  EXPECT_TRUE(gtk_widget_get_sensitive(main_->BackButton()));
  EXPECT_FALSE(gtk_widget_get_sensitive(main_->ForwardButton()));

  main_->btnBackClick();
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
  EXPECT_TRUE(gtk_widget_get_sensitive(main_->ForwardButton()));
  // A known address keeps its place and is selected.
  EXPECT_EQ(main_->History().Entries(),
            (std::vector<std::string>{server_.Url("/b"), server_.Url("/a"), server_.Url("/")}));
  // The list runs from newest to oldest, so /b is entry 0, /a entry 1 and the home page entry 2.
  // Going back to /a moves the selection to 1 and leaves the order alone.
  EXPECT_EQ(main_->History().Selected(), 1);
  EXPECT_EQ(main_->AddressText(), server_.Url("/a"));
  main_->btnForwardClick();
  ASSERT_TRUE(WaitTitle(main_.get(), "Page B"));

  // Up selects the entry above without navigating; Enter goes there.
  SendKey(GDK_KEY_Down);
  // Forward selected /b at entry 0 again, so two Downs reach entry 2, the home page.
  SendKey(GDK_KEY_Down);
  EXPECT_EQ(main_->AddressText(), server_.Url("/"));
  // Any load that the arrow keys had started would get its chance to run here, so the unchanged
  // address below shows that selecting alone does not navigate.
  PumpPending();
  EXPECT_STREQ(webkit_web_view_get_uri(main_->Browser()), server_.Url("/b").c_str());
  EXPECT_EQ(Title(), "Page B");
  SendKey(GDK_KEY_Up);
  EXPECT_EQ(main_->AddressText(), server_.Url("/a"));
  SendKey(GDK_KEY_Return);
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));

  // Home goes to the local address.
  main_->btnHomeClick();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
}

TEST_F(ShellTest, ZoomStepsPerWindowAndIsKeptAcrossPages) {
  server_.Set("/open", Page("Opener",
                            "<script>window.open('/b', 'w', 'width=300,height=200');"
                            "</script>"));
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  GtkWidget* window = GTK_WIDGET(main_->Window());
  WebKitWebView* view = main_->Browser();
  auto zoom = [&] { return webkit_web_view_get_zoom_level(view); };
  auto wheel = [&](GdkScrollDirection direction, guint state) {
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
    // without it the view's window would lose a reference it still needs.
    e->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
    e->scroll.direction = direction;
    e->scroll.state = state;
    // An event made by hand carries no device, so the seat's pointer is filled in as the source of
    // the scroll.
    gdk_event_set_device(
        e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view), e);
    gdk_event_free(e);
  };
  // The steps build on each other, starting from 1.0: each level holds only if the rows before it
  // ran in this order. The distances differ, 1.1 to 1.2 but then 1.2 to 1.33.
  const struct {
    std::function<void()> act;
    double level;
  } steps[] = {
      {[&] { PressKey(window, GDK_KEY_plus, GDK_CONTROL_MASK); }, 1.1},
      {[&] { PressKey(window, GDK_KEY_equal, GDK_CONTROL_MASK); }, 1.2},
      {[&] { PressKey(window, GDK_KEY_KP_Add, GDK_CONTROL_MASK); }, 1.33},
      {[&] { PressKey(window, GDK_KEY_minus, GDK_CONTROL_MASK); }, 1.2},
      {[&] { wheel(GDK_SCROLL_UP, GDK_CONTROL_MASK); }, 1.33},
      {[&] { wheel(GDK_SCROLL_DOWN, GDK_CONTROL_MASK); }, 1.2},
      {[&] { wheel(GDK_SCROLL_DOWN, 0); }, 1.2},  // without Ctrl the wheel scrolls
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_NEAR(zoom(), s.level, 0.001);
  }
  Go(server_.Url("/a"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
  EXPECT_NEAR(zoom(), 1.2, 0.001) << "kept for the next page";

  // A pop-up has a zoom of its own.
  Go(server_.Url("/open"));
  // Any position is accepted, since only the pop-up's zoom matters here.
  TfrmBrowser* popup = WaitPopup([](const GdkRectangle&) { return true; });
  ASSERT_NE(popup, nullptr);
  EXPECT_NEAR(webkit_web_view_get_zoom_level(popup->Browser()), 1.0, 0.001);
  popup->ZoomOut();
  EXPECT_NEAR(webkit_web_view_get_zoom_level(popup->Browser()), 0.9, 0.001);
  EXPECT_NEAR(zoom(), 1.2, 0.001);

  PressKey(window, GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_NEAR(zoom(), 1.0, 0.001);
  // Twenty presses at the 0.1 of the first step down would pass zero, so this checks that zooming
  // out stops at 0.3.
  for (int i = 0; i < 20; ++i) PressKey(window, GDK_KEY_minus, GDK_CONTROL_MASK);
  EXPECT_NEAR(zoom(), 0.3, 0.001);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
