// The toolkit services every window uses: the modal loops and their end with
// the session, and the guard that turns an error in a handler into the
// error box.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// A source that answers the modal dialogs of the program as they open, the
// way a user would: `answer` gets the innermost dialog until it says it has
// dealt with it; `opened` counts those. The source ends with the object.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<bool(GtkDialog*)> answer) : answer_(std::move(answer)) {
    source_ = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<ModalAnswerer*>(data);
          GtkDialog* top = TopModalDialog();
          if (top != nullptr && g_object_get_data(G_OBJECT(top), "answered") == nullptr) {
            if (self->answer_(top)) {
              ++self->opened;
              g_object_set_data(G_OBJECT(top), "answered", top);
            }
          }
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~ModalAnswerer() { g_source_remove(source_); }
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;
  int opened = 0;

 private:
  std::function<bool(GtkDialog*)> answer_;
  guint source_ = 0;
};

std::string DialogTitle(GtkDialog* d) {
  const char* t = gtk_window_get_title(GTK_WINDOW(d));
  return t != nullptr ? t : "";
}

// The session's end (SIGTERM) while a dialog of the program waits for the
// user ends that dialog's loop, and no dialog opens after it.
TEST_F(ShellTest, TheEndOfTheSessionEndsEveryModalLoop) {
  struct Case {
    const char* name;
    std::function<void(TfrmMain&)> open;
  };
  const Case cases[] = {
      {"About", [](TfrmMain& m) { m.mnuTray_AboutClick(); }},
      {"Server settings", [](TfrmMain& m) { m.mnuTray_SettingsClick(); }},
      {"message box", [](TfrmMain&) { MsgBox("waiting", MB_OKCANCEL | MB_ICONQUESTION); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    std::string shown;
    ModalAnswerer answerer([&](GtkDialog* d) {
      if (!gtk_widget_get_mapped(GTK_WIDGET(d))) return false;
      shown = DialogTitle(d);
      kill(getpid(), SIGTERM);
      return true;
    });
    // A dialog still open after this long is one the signal did not end.
    const guint guard = g_timeout_add_seconds(
        30,
        +[](gpointer) -> gboolean {
          ADD_FAILURE() << "the dialog stayed open";
          if (GtkDialog* d = TopModalDialog()) gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    c.open(*main_);
    g_source_remove(guard);
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(main_->QuitRequested());
    EXPECT_EQ(TopModalDialog(), nullptr);
    // Asked again after the end was asked for, it returns without a dialog.
    const int before = answerer.opened;
    c.open(*main_);
    PumpPending();
    EXPECT_EQ(answerer.opened, before);
    main_.reset();
  }
}

// An error raised in a handler that GTK called (here the settings dialog's
// OK, through the tray action, with a Config.ini that cannot be written)
// shows the error box, and the program runs on.
TEST_F(ShellTest, AnErrorInAHandlerShowsTheErrorBoxAndTheProgramCarriesOn) {
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const std::string config = stack_.ConfigFile;
  std::filesystem::permissions(config, std::filesystem::perms::owner_read);
  std::vector<std::string> boxes;
  ModalAnswerer answerer([&](GtkDialog* d) {
    if (GTK_IS_MESSAGE_DIALOG(d)) {
      gchar* text = nullptr;
      g_object_get(d, "text", &text, nullptr);
      boxes.push_back(DialogTitle(d) + ": " + (text != nullptr ? text : ""));
      g_free(text);
    } else {
      boxes.push_back(DialogTitle(d));
    }
    gtk_dialog_response(d, GTK_RESPONSE_OK);
    return true;
  });
  g_action_group_activate_action(main_->TrayActions(), "settings", nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>{"服务器设置", "Error: Unable to write to " + config}));
  EXPECT_FALSE(main_->QuitRequested());
  // The tray's clicks work again, and so does the window.
  ASSERT_TRUE(PumpUntil([&] { return main_->TrayIcon() != nullptr; }))
      << "a tray host is " << (TrayHostExists() ? "there" : "missing");
  EXPECT_TRUE(main_->TrayIcon()->MouseActive());
  Go(server_.Url("/a"));
  EXPECT_TRUE(WaitTitle(main_.get(), "Page A"));
  main_->QuitApplication();
  main_.reset();
}

// Every entry from the toolkit is wrapped the same way: what the handler
// raises becomes the error box, GTK gets the wrapper's fallback, and a timer
// that failed is not called again.
TEST_F(ShellTest, GuardedEntriesReportAndGiveTheToolkitTheirFallback) {
  AllowModalLoops();  // an earlier test's program end closed them
  std::vector<std::string> boxes;
  ModalAnswerer answerer([&](GtkDialog* d) {
    gchar* text = nullptr;
    g_object_get(d, "text", &text, nullptr);
    boxes.push_back(text != nullptr ? text : "");
    g_free(text);
    gtk_dialog_response(d, GTK_RESPONSE_OK);
    return true;
  });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK((Guard<[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     throw Exception("delete failed");
                   },
                                     TRUE>)),
                   nullptr);
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "delete-event", event, &handled);
  gdk_event_free(event);
  EXPECT_TRUE(handled) << "the window stays";
  int ticks = 0;
  g_timeout_add(1, Guard<[](gpointer data) -> gboolean {
                  if (++*static_cast<int*>(data) == 1) throw std::runtime_error("tick failed");
                  return G_SOURCE_CONTINUE;
                }>,
                &ticks);
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 2; }));
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(boxes, (std::vector<std::string>{"delete failed", "tick failed"}));
  gtk_widget_destroy(window);
}

// A start-up wait's pause: what comes during it is handled as it comes, a
// stop ends the pause early, and a pause cut short leaves no timer behind
// that would fire into the ended wait.
TEST(WaitForMessagesTest, HandlesEventsAsTheyComeAndEndsEarlyOnStop) {
  using namespace std::chrono;
  struct Seen {
    bool fired = false;
    steady_clock::time_point at;
  } seen;
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        s->fired = true;
        s->at = steady_clock::now();
        return G_SOURCE_REMOVE;
      },
      &seen);
  const auto start = steady_clock::now();
  WaitForMessages(milliseconds(5000), [&] { return seen.fired; });
  const auto ended = steady_clock::now();
  ASSERT_TRUE(seen.fired);
  // Ended by the stop, well before the pause's length.
  EXPECT_LT(ended - start, milliseconds(4000));
  EXPECT_GE(ended, seen.at);
  // The cut pause's timer is gone: nothing fires into its frame later.
  const auto later = steady_clock::now() + milliseconds(50);
  while (steady_clock::now() < later) g_main_context_iteration(nullptr, FALSE);

  // Without a stop the pause lasts its length.
  const auto second = steady_clock::now();
  WaitForMessages(milliseconds(30), [] { return false; });
  EXPECT_GE(steady_clock::now() - second, milliseconds(30));
}

}  // namespace
}  // namespace sitebox::forms::gui_test
