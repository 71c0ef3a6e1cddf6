// The browser shell's windows on a real X server with a window manager and a
// tray host. The stack's start-up is replaced by one that serves the test's
// own pages from a loopback HTTP server, so these tests need no servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "KelClass.h"
#include "browser/BrowserForm.h"
#include "browser/MainForm.h"
#include "config_text.h"
#include "dialogs/DownSizeForm.h"
#include "dialogs/rebrand_command.h"
#include "features/download_manager.h"
#include "features/page_printer.h"
#include "gui_services.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"
#include "shell_texts.h"
#include "splash/SplashForm.h"

namespace sitebox::forms {
namespace {

// A loopback HTTP server for a fixed set of pages; every answer closes.
class PageServer {
 public:
  // Binds to port 0 on the loopback address, so the kernel picks a free port and several runs can
  // go side by side. The socket listens before the thread starts, and port_ is set by then, so Url
  // can be used as soon as the constructor returns.
  PageServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~PageServer() {
    // stop_ is set before the lock is taken. The serving thread stores conn_ under the same lock
    // and looks at stop_ there, so a connection accepted at this moment is either shut down here
    // or closed by the thread itself.
    stop_ = true;
    // WebKit opens connections ahead of need and keeps them idle for up to a
    // minute; one of those would hold the serving thread in its read.
    {
      std::lock_guard lock(mutex_);
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    }
    // Shutting the listening socket down wakes a thread that waits in accept; join would otherwise
    // wait for a connection that may not come.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  // The path is appended as it is, so it brings its own slash: "/a" gives the address of page A,
  // and "" gives the bare host and port.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Set(const std::string& path, const std::string& html) {
    // The serving thread reads the maps while a test changes them, so both setters take the lock.
    // A second Set for the same path replaces the page.
    std::lock_guard lock(mutex_);
    pages_[path] = html;
  }
  // An answer sent as it is: status line, headers and body, possibly cut
  // short of what its headers promise. An empty one serves the page again.
  void SetRaw(const std::string& path, const std::string& response) {
    std::lock_guard lock(mutex_);
    if (response.empty()) {
      raw_.erase(path);
    } else {
      raw_[path] = response;
    }
  }

 private:
  // Serves one connection at a time on thread_: accept, one read, look-up, write, close. An idle
  // connection therefore holds up the ones behind it until its read ends.
  void Serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      // A failed accept goes back to the loop's test, which is where the thread sees stop_ after
      // the destructor has shut the socket down.
      if (c < 0) continue;
      {
        std::lock_guard lock(mutex_);
        // stop_ is looked at again under the lock, because the destructor may have gone past its
        // shutdown of conn_ between the accept and this point.
        if (stop_) {
          close(c);
          break;
        }
        // From here on the destructor can reach this connection and end a read or write that waits
        // on it.
        conn_ = c;
      }
      char buf[4096];
      // One read is enough for what is used, the path in the request line at the front. Headers
      // past 4095 bytes are ignored, and a read that fails or gets nothing leaves an empty request
      // and the path "/".
      const ssize_t n = read(c, buf, sizeof buf - 1);
      std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      std::string path = "/";
      // The path lies between the first two spaces. In "GET /a HTTP/1.1" they are at 3 and 6, so
      // the part from 4 with length 6 - 3 - 1 = 2 is "/a".
      if (auto a = req.find(' '); a != std::string::npos) {
        path = req.substr(a + 1, req.find(' ', a + 1) - a - 1);
      }
      std::string body, status = "200 OK", raw;
      {
        // The answer is copied out under the lock and written after it is released, so a slow
        // client does not block a test that calls Set.
        std::lock_guard lock(mutex_);
        auto it = pages_.find(path);
        // A raw answer wins over a page at the same path; the page stays stored and shows again
        // once the raw answer is erased.
        if (auto r = raw_.find(path); r != raw_.end()) {
          raw = r->second;
        } else if (it != pages_.end()) {
          body = it->second;
        } else {
          status = "404 Not Found";
          body = "<title>missing</title>";
        }
      }
      const std::string resp =
          !raw.empty() ? raw
                       : "HTTP/1.0 " + status +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      ssize_t off = 0;
      // write may take less than it was given, so the loop goes on from what was sent. It gives up
      // on an error, such as a client that closed early.
      while (off < static_cast<ssize_t>(resp.size())) {
        const ssize_t w = write(c, resp.data() + off, resp.size() - off);
        if (w <= 0) break;
        off += w;
      }
      {
        std::lock_guard lock(mutex_);
        // conn_ is cleared before the close. In the other order the destructor could shut down a
        // descriptor number that already belongs to something else.
        conn_ = -1;
      }
      close(c);
    }
  }
  // The listening socket, which the constructor opens and the destructor closes.
  int fd_ = -1;
  int conn_ = -1;  // the connection being served, guarded by mutex_
  int port_ = 0;
  // Atomic because the loop in Serve tests it without holding mutex_.
  std::atomic<bool> stop_{false};
  // Guards conn_, pages_ and raw_, the state that the test's thread and the serving thread share.
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> raw_;
  // Started at the end of the constructor body, when the members it uses exist, and joined in the
  // destructor before they go.
  std::thread thread_;
};

// Runs the main loop until `done` holds or `seconds` pass; true when it held.
// (tests/support/test_support.h's WaitFor polls without a main loop.)
bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
  // The steady clock is not moved by changes to the system time, so the limit stays what it says.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // The condition is tested before any event is handled, so one that already holds returns at
    // once without running the loop.
    if (done()) return true;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    // Ten milliseconds of rest between rounds keep the wait from using a whole processor while the
    // web process and the server thread work.
    g_usleep(10000);
  }
  // One last look after the deadline catches a condition that became true in the final round.
  return done();
}

// Runs the main loop until nothing is pending: everything a call has set off
// in this process has been handled, so a check that something did NOT happen
// means what it says.
void PumpPending() {
  // The condition is tested first, so with an idle loop this returns immediately. Sources that
  // keep the loop busy can hold it for at most PumpUntil's 20 seconds or so.
  PumpUntil([] { return !g_main_context_pending(nullptr); });
}

// Builds the smallest page the tests can recognise: WaitTitle looks for its title. Title and body
// go in unescaped, so a body can carry markup and scripts.
std::string Page(const std::string& title, const std::string& body = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The window with its frame, as the window manager has placed it.
GdkRectangle Frame(GtkWindow* window) {
  // Needs a realized window, since it asks the GdkWindow. The extents include the decorations the
  // window manager adds, unlike a widget's allocation.
  GdkRectangle r{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &r);
  return r;
}

// The geometry of the primary monitor. Its x and y are not zero when the monitor does not start at
// the origin, which matters where a centre is worked out.
GdkRectangle Screen() {
  GdkRectangle r{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &r);
  return r;
}

// The fixture of the shell's tests: each test gets its own page server, work folder and main
// window. A test adds its pages, calls Start, steers the window with Go or key events and waits
// with WaitTitle or PumpUntil, because loading and layout go on only while the main loop runs. The
// window must go before the folder and the server, which TearDown and the order of the members see
// to.
class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DisplayAvailable());
    // The process id and the test's name keep the folders of parallel runs and of different tests
    // apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("sitebox-gui-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Four pages with titles of their own, so that a title tells which page is showing. Tests add
    // or replace pages before they navigate.
    server_.Set("/", Page("Home page", "<a href='/a'>a</a>"));
    server_.Set("/a", Page("Page A"));
    server_.Set("/b", Page("Page B"));
    server_.Set("/c", Page("Page C"));
  }
  void TearDown() override {
    // The window goes first, while its Config.ini and the page server still exist.
    main_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Starts the main window with these Config.ini lines.
  void Start(const std::string& configLines = "") {
    // The file stands before the window is built; the start-up function below passes its path on.
    const std::string config = (dir_ / "Config.ini").string();
    // The first occurrence of a key counts, so the test's own lines go first.
    std::ofstream(config) << "[INI]\n"
                          << configLines << "title=Sitebox test\nport=80\nip=127.0.0.1\nbrand=0\n";
    // Path and port are copied into the function, so it holds no reference to this call's locals
    // after Start has returned.
    const int port = server_.Port();
    main_ = std::make_unique<TfrmMain>(stack_, [config, port](ServerStack& s) {
      s.ConfigFile = config;
      s.AppTitle = "Sitebox test";
      // The port the shell uses comes from here: it is the page server's, not the port=80 written
      // to Config.ini.
      s.ApachePort = port;
      return StartResult{};
    });
    // ASSERT_TRUE in a helper returns from the helper only, so a start that failed is recorded
    // here and the test's body still goes on.
    ASSERT_TRUE(PumpUntil([&] { return main_->FirstPageComplete(); }));
  }
  // The main window's caption as it is now, without waiting; use WaitTitle when a load is under
  // way.
  std::string Title() const { return gtk_window_get_title(main_->Window()); }
  // Takes the way of a user who types an address and presses Go. It returns before the page has
  // loaded, so a WaitTitle follows.
  void Go(const std::string& address) {
    main_->SetAddressText(address);
    main_->btnGoClick();
  }
  bool WaitTitle(TBrowserWindow* w, const std::string& title) {
    // The title alone is not enough, because it can change while the page still loads. A window
    // that already shows this title and is not loading passes at once, so a test goes to a page
    // with another title first when it must see a new load.
    return PumpUntil([&] {
      const char* t = gtk_window_get_title(w->Window());
      return t != nullptr && title == t && !webkit_web_view_is_loading(w->Browser());
    });
  }
  // The pop-up that has opened, once its frame is where `placed` says: the
  // frame correction follows the mapping.
  TfrmBrowser* WaitPopup(const std::function<bool(const GdkRectangle&)>& placed) {
    TfrmBrowser* popup = nullptr;
    // A pop-up counts once it is both placed and mapped. With several open the last in the list
    // wins, so this suits a test with one pop-up.
    PumpUntil([&] {
      for (TfrmBrowser* p : TfrmBrowser::Open()) {
        if (p->Placed() && gtk_widget_get_mapped(GTK_WIDGET(p->Window()))) popup = p;
      }
      return popup != nullptr;
    });
    // The outcome of this wait is not returned: a pop-up at the wrong place still comes back after
    // the time limit, and the caller's checks then show its actual numbers. Only a missing pop-up
    // gives nullptr.
    if (popup != nullptr) PumpUntil([&] { return placed(Frame(popup->Window())); });
    return popup;
  }
  // A key press on the address box, as its key handler gets it.
  void SendKey(guint keyval) { main_->cboAddressKeyDown(keyval); }

  // Declared first and so destroyed last: a window still open at the end of a test does not lose
  // its server before it goes.
  PageServer server_;
  std::filesystem::path dir_;
  // The start-up function in Start fills this object, and tests read the path of Config.ini back
  // from it.
  ServerStack stack_;
  // Empty until Start, or a test, builds the window. Tests reset it by hand to close one window
  // before they build the next.
  std::unique_ptr<TfrmMain> main_;
};

// Reads the state of a freshly started window, then presses Back where there is nothing to go back
// to and expects the home page to stay.
TEST_F(ShellTest, StartUpShowsTheHomePageThenReadyAndTheCaptionFollowsTheTitle) {
  Start();
  EXPECT_TRUE(main_->Ready);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_->Window())));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main_->Window()));
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  EXPECT_EQ(main_->AddressText(), server_.Url("/"));
  EXPECT_EQ(AppTitle(), "Home page");
  EXPECT_FALSE(gtk_widget_get_visible(main_->Progress()));  // hidden at the end of the load
  EXPECT_EQ(
      main_->VisibleButtonCaptions(),
      (std::vector<std::string>{"后退", "前进", "刷新", "停止", "主页", "收藏夹", "Rebrand"}));
  // The count with brand=0; the brand mode test compares the shorter list item by item.
  EXPECT_EQ(main_->VisibleTrayItems().size(), 11u);
  // The engine's warm-up page before the first one is no page to go back to.
  EXPECT_FALSE(gtk_widget_get_sensitive(main_->BackButton()));
  // The handler is called directly, because the button is insensitive and a real click would not
  // reach it.
  main_->btnBackClick();
  PumpPending();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  EXPECT_STREQ(webkit_web_view_get_uri(main_->Browser()), server_.Url("/").c_str());
}

// A source that answers the modal dialogs of the program as they open, the
// way a user would: `answer` gets the innermost dialog until it says it has
// dealt with it; `opened` counts those. The source ends with the object.
class ModalAnswerer {
 public:
  // Starts a timer on the default main context. A modal dialog's nested loop runs that context
  // too, so the answer is given while the test itself is blocked in the call that opened the
  // dialog. GLib does not dispatch a source from inside its own callback, so an answer must not
  // itself wait for a second dialog to be answered.
  explicit ModalAnswerer(std::function<bool(GtkDialog*)> answer) : answer_(std::move(answer)) {
    source_ = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<ModalAnswerer*>(data);
          GtkDialog* top = TopModalDialog();
          // The mark sits on the dialog object, so a dialog that stays open for some ticks after
          // its answer is not answered twice, while a new dialog starts without a mark.
          if (top != nullptr && g_object_get_data(G_OBJECT(top), "answered") == nullptr) {
            // An answer of false leaves the dialog unmarked and it is offered again 20 ms later.
            // The dialog is marked after the answer has run, so the answer must not destroy it.
            if (self->answer_(top)) {
              ++self->opened;
              g_object_set_data(G_OBJECT(top), "answered", top);
            }
          }
          // The source stays for further dialogs, and its id stays valid for the destructor.
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // The timer holds a bare pointer to this object, so it has to be removed before the object goes.
  ~ModalAnswerer() { g_source_remove(source_); }
  // A copy would remove the same source a second time, and the timer would still point at the
  // first object.
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;
  int opened = 0;

 private:
  std::function<bool(GtkDialog*)> answer_;
  guint source_ = 0;
};

// A window without a title gives a null pointer, from which a std::string must not be built; it
// becomes "".
std::string DialogTitle(GtkDialog* d) {
  const char* t = gtk_window_get_title(GTK_WINDOW(d));
  return t != nullptr ? t : "";
}

// The session's end (SIGTERM) while a dialog of the program waits for the
// user ends that dialog's loop, and no dialog opens after it.
TEST_F(ShellTest, TheEndOfTheSessionEndsEveryModalLoop) {
  // Each case names a way to open a modal dialog; the name goes into the trace of a failure.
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
      // A dialog that is not on the screen yet is left for the next tick, so the signal arrives
      // while the dialog really waits for the user.
      if (!gtk_widget_get_mapped(GTK_WIDGET(d))) return false;
      shown = DialogTitle(d);
      // The signal goes to the test's own process. No response is given to the dialog, so if it
      // closes, the signal has ended its loop.
      kill(getpid(), SIGTERM);
      return true;
    });
    // A dialog still open after this long is one the signal did not end.
    const guint guard = g_timeout_add_seconds(
        30,
        +[](gpointer) -> gboolean {
          // Records the failure and then cancels the dialog, so that a loop the signal missed does
          // not hang the whole run.
          ADD_FAILURE() << "the dialog stayed open";
          if (GtkDialog* d = TopModalDialog()) gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
          // The source goes on after it has fired, so its id is still valid when the test removes
          // it.
          return G_SOURCE_CONTINUE;
        },
        nullptr);
    // Blocks in the dialog's own loop until the signal, or the guard after 30 seconds, ends it.
    c.open(*main_);
    g_source_remove(guard);
    // An empty title here means that the answerer saw no mapped dialog, in which case the checks
    // below would prove nothing.
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(main_->QuitRequested());
    EXPECT_EQ(TopModalDialog(), nullptr);
    // Asked again after the end was asked for, it returns without a dialog.
    const int before = answerer.opened;
    c.open(*main_);
    PumpPending();
    // Had a dialog opened, the answerer would have raised the count, so an equal count shows that
    // none did.
    EXPECT_EQ(answerer.opened, before);
    // Closes this window before the next round; Start would otherwise build the new one while the
    // old one still exists.
    main_.reset();
  }
}

// An error raised in a handler that GTK called (here the settings dialog's
// OK, through the tray action, with a Config.ini that cannot be written)
// shows the error box, and the program runs on.
TEST_F(ShellTest, AnErrorInAHandlerShowsTheErrorBoxAndTheProgramCarriesOn) {
  // The expected order is the settings dialog, the failed write and the error box. Both dialogs
  // are answered with OK from the timer, and afterwards the tray and a page load show that the
  // program still works.
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const std::string config = stack_.ConfigFile;
  // Leaves the file readable but not writable. This needs an ordinary user, since file permissions
  // do not stop root from writing.
  std::filesystem::permissions(config, std::filesystem::perms::owner_read);
  std::vector<std::string> boxes;
  ModalAnswerer answerer([&](GtkDialog* d) {
    // A message dialog carries its message in the "text" property, which is recorded with the
    // title; the settings dialog is recorded by title alone.
    if (GTK_IS_MESSAGE_DIALOG(d)) {
      gchar* text = nullptr;
      g_object_get(d, "text", &text, nullptr);
      boxes.push_back(DialogTitle(d) + ": " + (text != nullptr ? text : ""));
      // g_object_get hands out a copy of the string, which belongs to the caller.
      g_free(text);
    } else {
      boxes.push_back(DialogTitle(d));
    }
    gtk_dialog_response(d, GTK_RESPONSE_OK);
    return true;
  });
  // Returns after both dialogs have closed, so the list can be compared right away.
  g_action_group_activate_action(main_->TrayActions(), "settings", nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>{"服务器设置", "Error: Unable to write to " + config}));
  EXPECT_FALSE(main_->QuitRequested());
  // The tray's clicks work again, and so does the window.
  ASSERT_TRUE(PumpUntil([&] { return main_->TrayIcon() != nullptr; }));
  EXPECT_TRUE(main_->TrayIcon()->MouseActive());
  Go(server_.Url("/a"));
  EXPECT_TRUE(WaitTitle(main_.get(), "Page A"));
  // Asks for the program's end before the window is destroyed, once the checks that it was still
  // running are done.
  main_->QuitApplication();
  main_.reset();
}

// Every entry from the toolkit is wrapped the same way: what the handler
// raises becomes the error box, GTK gets the wrapper's fallback, and a timer
// that failed is not called again.
TEST_F(ShellTest, GuardedEntriesReportAndGiveTheToolkitTheirFallback) {
  AllowModalLoops();  // an earlier test's program end closed them
  std::vector<std::string> boxes;
  // Only error boxes are expected in this test, so the answer reads the "text" property without
  // asking for the kind of dialog.
  ModalAnswerer answerer([&](GtkDialog* d) {
    gchar* text = nullptr;
    g_object_get(d, "text", &text, nullptr);
    boxes.push_back(text != nullptr ? text : "");
    g_free(text);
    gtk_dialog_response(d, GTK_RESPONSE_OK);
    return true;
  });
  // This window is never shown; it serves to carry a handler for the signal.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK((Guard<[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     // The exception must not travel through GTK's C code. The wrapper catches it
                     // and returns its second argument, here TRUE.
                     throw Exception("delete failed");
                   },
                                     TRUE>)),
                   nullptr);
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  gboolean handled = FALSE;
  // The signal is emitted by hand, and `handled` takes the handler's return value. For
  // delete-event TRUE means that GTK does not go on to destroy the window.
  g_signal_emit_by_name(window, "delete-event", event, &handled);
  gdk_event_free(event);
  EXPECT_TRUE(handled) << "the window stays";
  int ticks = 0;
  g_timeout_add(1, Guard<[](gpointer data) -> gboolean {
                  // The counter rises before the throw, so it stands at 1 after the failure, and a
                  // second call would show as 2.
                  if (++*static_cast<int*>(data) == 1) throw std::runtime_error("tick failed");
                  return G_SOURCE_CONTINUE;
                }>,
                &ticks);
  // The first message is already in the list from the delete handler. This waits for the one the
  // timer raises.
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 2; }));
  // Fifty milliseconds give a timer of 1 ms ample chance to fire again if it were still installed.
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  PumpUntil([&] { return std::chrono::steady_clock::now() > later; });
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(boxes, (std::vector<std::string>{"delete failed", "tick failed"}));
  gtk_widget_destroy(window);
}

// Visits home, A and B, goes back and forward, then walks the address list with the arrow keys. It
// checks the list's order and selection and that moving through it does not load a page.
TEST_F(ShellTest, BackForwardAndTheAddressBoxWithItsHistory) {
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  Go("  " + server_.Url("/a") + " ");  // blanks around the address are dropped
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
  Go(server_.Url("/b"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Page B"));
  EXPECT_TRUE(gtk_widget_get_sensitive(main_->BackButton()));
  // B is the newest page, so there is nothing ahead of it until Back has been pressed.
  EXPECT_FALSE(gtk_widget_get_sensitive(main_->ForwardButton()));

  main_->btnBackClick();
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
  EXPECT_TRUE(gtk_widget_get_sensitive(main_->ForwardButton()));
  // A known address keeps its place and is selected.
  EXPECT_EQ(main_->History().Entries(),
            (std::vector<std::string>{server_.Url("/b"), server_.Url("/a"), server_.Url("/")}));
  // The newest address stands first: B at 0, A at 1, home at 2. Going back to A selects entry 1
  // instead of adding A again at the top.
  EXPECT_EQ(main_->History().Selected(), 1);
  EXPECT_EQ(main_->AddressText(), server_.Url("/a"));
  main_->btnForwardClick();
  ASSERT_TRUE(WaitTitle(main_.get(), "Page B"));

  // Up selects the entry above without navigating; Enter goes there.
  SendKey(GDK_KEY_Down);
  // Forward has led to B at the top, so the first Down selects A and this one selects the home
  // address.
  SendKey(GDK_KEY_Down);
  EXPECT_EQ(main_->AddressText(), server_.Url("/"));
  PumpPending();
  // The box shows the home address while the view is still on B, which proves that selecting does
  // not navigate.
  EXPECT_STREQ(webkit_web_view_get_uri(main_->Browser()), server_.Url("/b").c_str());
  EXPECT_EQ(Title(), "Page B");
  SendKey(GDK_KEY_Up);
  EXPECT_EQ(main_->AddressText(), server_.Url("/a"));
  // Enter loads the address that the Up key has just selected.
  SendKey(GDK_KEY_Return);
  ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));

  // Home goes to the local address.
  main_->btnHomeClick();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
}

TEST_F(ShellTest, ScriptWindowWithFeaturesOpensAtThatPlaceAndSize) {
  // The script runs while the page loads, so going there opens the pop-up without a click. The
  // test then compares the pop-up's place, page size and bars with the features in the call.
  server_.Set("/open", Page("Opener",
                            "<script>window.open('/a', 'w1', "
                            "'left=100,top=50,width=400,height=300,menubar=yes,"
                            "toolbar=yes,location=yes,status=yes');</script>"));
  server_.Set("/open-bare", Page("Opener",
                                 "<script>window.open('/b', 'w2', "
                                 "'left=120,top=70,width=300,height=200');</script>"));
  Start();
  Go(server_.Url("/open"));
  // Waits for the corrected frame: the position asked for is that of the frame, not of the page
  // inside it.
  TfrmBrowser* popup = WaitPopup([](const GdkRectangle& f) { return f.x == 100 && f.y == 50; });
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(WaitTitle(popup, "Page A"));
  GdkRectangle frame = Frame(popup->Window());
  EXPECT_EQ(frame.x, 100);
  EXPECT_EQ(frame.y, 50);
  GtkAllocation page;
  // Width and height in the features measure the page, so the view's allocation is compared, not
  // the frame.
  gtk_widget_get_allocation(GTK_WIDGET(popup->Browser()), &page);
  EXPECT_EQ(page.width, 400);
  EXPECT_EQ(page.height, 300);
  EXPECT_TRUE(gtk_widget_get_visible(popup->Band()));
  EXPECT_TRUE(gtk_widget_get_visible(popup->StatusBar()));
  EXPECT_EQ(popup->VisibleButtonCaptions(),
            (std::vector<std::string>{"后退", "前进", "刷新", "停止", "主页"}));
  // The pop-up's home address is the server's without a path, hence the empty argument.
  EXPECT_EQ(popup->HomeURL(), server_.Url(""));
  // Its title is its own; the main window's caption stays.
  EXPECT_EQ(Title(), "Opener");

  // Later navigations never move it.
  popup->SetAddressText(server_.Url("/c"));
  popup->btnGoClick();
  ASSERT_TRUE(WaitTitle(popup, "Page C"));
  // Handles whatever the navigation has set off, so that a late move would have happened before
  // the frame is read again.
  PumpPending();
  GdkRectangle after = Frame(popup->Window());
  EXPECT_EQ(after.x, frame.x);
  EXPECT_EQ(after.y, frame.y);
  EXPECT_EQ(after.width, frame.width);
  EXPECT_EQ(after.height, frame.height);

  // Without the bars the page asks for neither band nor status bar.
  Go(server_.Url("/open-bare"));
  TfrmBrowser* bare = nullptr;
  // The first pop-up is still open, so WaitPopup could return it. This search leaves it out and
  // takes the other one.
  PumpUntil([&] {
    for (TfrmBrowser* p : TfrmBrowser::Open()) {
      if (p != popup && p->Placed()) bare = p;
    }
    return bare != nullptr;
  });
  ASSERT_NE(bare, nullptr);
  ASSERT_TRUE(WaitTitle(bare, "Page B"));
  // The result is not checked here; a wrong x shows in the check on the frame at the end.
  PumpUntil([&] { return Frame(bare->Window()).x == 120 && Frame(bare->Window()).y == 70; });
  EXPECT_FALSE(gtk_widget_get_visible(bare->Band()));
  // The status bar follows what WebKit reports of the page's "status".
  EXPECT_EQ(gtk_widget_get_visible(bare->StatusBar()),
            webkit_window_properties_get_statusbar_visible(
                webkit_web_view_get_window_properties(bare->Browser())));
  // The same rule without the bars: 300 by 200 is the size of the page area.
  gtk_widget_get_allocation(GTK_WIDGET(bare->Browser()), &page);
  EXPECT_EQ(page.width, 300);
  EXPECT_EQ(page.height, 200);
  EXPECT_EQ(Frame(bare->Window()).x, 120);
}

// A target of _blank names no place or size, so the shell's default applies. On a screen of 1280
// by 1024 the frame would lie at (1280 - 800) / 2 = 240 and (1024 - 600) / 2 = 212.
TEST_F(ShellTest, LinkWithANewTargetOpens800By600Centred) {
  server_.Set("/link", Page("Links",
                            "<a id='l' target='_blank' href='/a'>new</a><script>"
                            "document.getElementById('l').click();</script>"));
  Start();
  Go(server_.Url("/link"));
  TfrmBrowser* popup = WaitPopup([](const GdkRectangle& f) {
    const GdkRectangle screen = Screen();
    // The y coordinate is not waited for, only checked below together with the rest.
    return f.width == 800 && f.height == 600 && f.x == (screen.width - 800) / 2;
  });
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(WaitTitle(popup, "Page A"));
  const GdkRectangle frame = Frame(popup->Window());
  const GdkRectangle screen = Screen();
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.height, 600);
  EXPECT_EQ(frame.x, (screen.width - 800) / 2);
  EXPECT_EQ(frame.y, (screen.height - 600) / 2);
  EXPECT_TRUE(gtk_widget_get_visible(popup->Band()));
  EXPECT_TRUE(gtk_widget_get_visible(popup->StatusBar()));
}

TEST_F(ShellTest, AScriptClosingAPopUpClosesOnlyItAndTheMainPageClosingEndsTheProgram) {
  // The 200 ms delay keeps the pop-up open over many rounds of the 10 ms polling, so the wait for
  // a non-empty list gets to see it.
  server_.Set("/closer", Page("Closer",
                              "<script>setTimeout(function(){window.close();},200);"
                              "</script>"));
  server_.Set("/open-closer", Page("Opener",
                                   "<script>window.open('/closer','c',"
                                   "'width=300,height=200');</script>"));
  Start();
  Go(server_.Url("/open-closer"));
  ASSERT_TRUE(PumpUntil([] { return !TfrmBrowser::Open().empty(); }));
  // The list becomes empty again only by the script's own close; the test does nothing to the
  // pop-up.
  ASSERT_TRUE(PumpUntil([] { return TfrmBrowser::Open().empty(); }));
  EXPECT_FALSE(main_->QuitRequested());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_->Window())));

  // The main window's first page closing itself ends the program.
  server_.Set("/", Page("Closer",
                        "<script>setTimeout(function(){window.close();},200);"
                        "</script>"));
  // The first window is closed before the second is built on the changed home page.
  main_.reset();
  ServerStack fresh;
  const std::string config = (dir_ / "Config.ini").string();
  const int port = server_.Port();
  // Built by hand, because Start waits for the first page to complete and this page closes itself.
  // The Config.ini written by the earlier Start is used again.
  main_ = std::make_unique<TfrmMain>(fresh, [config, port](ServerStack& s) {
    s.ConfigFile = config;
    s.ApachePort = port;
    return StartResult{};
  });
  EXPECT_TRUE(PumpUntil([&] { return main_->QuitRequested(); }));
  // `fresh` is a local and main_ is a member, so the window is destroyed here, before the stack it
  // was given goes out of scope.
  main_.reset();
}

// The line brand=1 goes in ahead of Start's own brand=0 and therefore decides. Both lists are
// compared whole, so an extra button or item fails too.
TEST_F(ShellTest, BrandModeLeavesFiveButtonsAndThreeTrayItems) {
  Start("brand=1\n");
  EXPECT_EQ(main_->VisibleButtonCaptions(),
            (std::vector<std::string>{"后退", "前进", "刷新", "停止", "主页"}));
  EXPECT_EQ(main_->VisibleTrayItems(),
            (std::vector<std::string>{"显示/隐藏主窗口(_O)", "-", "_About..."}));
}

// Starts two windows: one with both bars switched off, then one with fullscreen=1 and no word
// about the bars, which must be hidden all the same.
TEST_F(ShellTest, ToolbarAndStatusbarFlagsAndFullScreen) {
  Start("toolbar=0\nstatusbar=0\n");
  EXPECT_FALSE(gtk_widget_get_visible(main_->Band()));
  EXPECT_FALSE(gtk_widget_get_visible(main_->StatusBar()));
  main_.reset();

  ServerStack fresh;
  const std::string config = (dir_ / "Config.ini").string();
  // Overwrites the earlier file, so toolbar=0 and statusbar=0 are gone for the second window.
  std::ofstream(config) << "[INI]\nfullscreen=1\nbrand=0\n";
  const int port = server_.Port();
  main_ = std::make_unique<TfrmMain>(fresh, [config, port](ServerStack& s) {
    s.ConfigFile = config;
    s.ApachePort = port;
    return StartResult{};
  });
  ASSERT_TRUE(PumpUntil([&] {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(main_->Window()));
    // There is no GdkWindow before the widget is realized, so the pointer is tested before its
    // state is read.
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
  }));
  // The full-screen state and the new size reach the program as separate events, so the frame gets
  // a wait of its own.
  PumpUntil([&] {
    const GdkRectangle f = Frame(main_->Window());
    return f.x == 0 && f.y == 0 && f.width == Screen().width && f.height == Screen().height;
  });
  const GdkRectangle frame = Frame(main_->Window());
  const GdkRectangle screen = Screen();
  EXPECT_EQ(frame.x, 0);
  EXPECT_EQ(frame.y, 0);
  EXPECT_EQ(frame.width, screen.width);
  EXPECT_EQ(frame.height, screen.height);
  EXPECT_FALSE(gtk_widget_get_visible(main_->Band()));
  EXPECT_FALSE(gtk_widget_get_visible(main_->StatusBar()));
  main_->EnterFullScreen();  // a second call changes nothing
  EXPECT_TRUE(main_->FullScreen());
}

// The icon's click path as a button release reaches it (the product test
// clicks the real icon through the tray host).
TEST_F(ShellTest, TrayIconTogglesOnClickHoldsBackAQuickSecondClickAndShowsItsMenu) {
  // Calls the icon's click methods directly and follows the window's visibility, then uses the
  // menu and at last minimises the window. Each step starts from the state the one before it left.
  Start();
  // The icon exists only after a tray host has taken it in, which happens some time after the
  // start.
  ASSERT_TRUE(PumpUntil([&] { return main_->TrayIcon() && main_->TrayIcon()->Embedded(); }));
  GdkRectangle icon{};
  EXPECT_TRUE(main_->TrayIcon()->Geometry(&icon));
  TTrayIconMan* tray = main_->TrayIcon();
  GtkWidget* window = GTK_WIDGET(main_->Window());
  ASSERT_TRUE(gtk_widget_get_visible(window));

  tray->LeftClick();
  ASSERT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(window); }));
  // A quick second click does not toggle it back.
  tray->LeftClick();
  // Taken after the click has been handled, so the wait below cannot end too early.
  const auto secondClick = std::chrono::steady_clock::now();
  PumpPending();
  // All pending work is done at this point, so the window is hidden because the click was held
  // back and not because it is still waiting.
  EXPECT_FALSE(gtk_widget_get_visible(window));
  // Double-click time + 55 ms later a click toggles it back.
  int dct = 400;
  // The hold-back depends on the desktop's setting. With 400 ms it lasts 455 ms, and the wait of
  // 400 + 100 = 500 ms goes safely past it.
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &dct, nullptr);
  // The hold-back is a time, so the wait here is for the clock.
  PumpUntil([&] {
    return std::chrono::steady_clock::now() >= secondClick + std::chrono::milliseconds(dct + 100);
  });
  tray->LeftClick();
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(window); }));

  tray->RightClick(3, GDK_CURRENT_TIME);
  GtkWidget* menu = GTK_WIDGET(main_->TrayMenu());
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(menu); }));
  // An open menu grabs the input, so it is closed before its items are activated by hand.
  gtk_menu_popdown(main_->TrayMenu());

  // The menu's items run their commands: Show/Hide, found by its action,
  // hides the window and brings it back.
  GtkWidget* show = nullptr;
  // The list belongs to the caller and is freed below; the items in it stay the menu's.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    // Entries without an action give a null name, which g_strcmp0 accepts.
    if (g_strcmp0(gtk_actionable_get_action_name(GTK_ACTIONABLE(l->data)), "tray.show") == 0) {
      show = GTK_WIDGET(l->data);
    }
  }
  g_list_free(items);
  ASSERT_NE(show, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(show));
  EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(window); }));
  gtk_menu_item_activate(GTK_MENU_ITEM(show));
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(window); }));

  // Minimising hides the window into the tray.
  gtk_window_iconify(main_->Window());
  EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(window); }));
}

// The down-size dialog on a program folder of the test's own, without the
// database server: only present components are offered, OK follows the
// ticks, and the confirmation decides.
TEST(DownSizeDialogTest, OffersWhatIsPresentAndOkNeedsATickAndAYes) {
  // Works in three parts: which boxes are offered for the files present, how OK follows the ticks,
  // and how the dialog ends inside its modal loop. The later parts use the same folder and the
  // helpers `index` and `tick`.
  ASSERT_TRUE(DisplayAvailable());
  const auto dir =
      std::filesystem::temp_directory_path() / ("sitebox-downsize-" + std::to_string(getpid()));
  // The contents do not matter, only that the files are there. Four of the five belong to
  // components that are offered below.
  for (const char* file : {"bin/php/ext/gd.so", "bin/php/ext/mbstring.so", "bin/php/ext/sockets.so",
                           "bin/php/Zend", "www/phpmyadmin/index.php"}) {
    std::filesystem::create_directories((dir / file).parent_path());
    std::ofstream(dir / file) << "x";
  }
  std::filesystem::create_directories(dir / "bin/php/ext/curl.so");  // a folder, not the file
  const std::string prog = dir.string() + "/";
  const auto& table = DownSizeComponents();
  // Finds a component's position by the name of its check box. An unknown name gives table.size(),
  // which is no valid position.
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
    // Called directly to bring the boxes up to date, because no modal loop runs in this part.
    dialog.FormShow();
    const std::set<std::string> offered = {"chkGd2", "chkMbstring", "chkSockets", "chkPHPMyAdmin"};
    for (const auto& c : table) {
      // Goes through the whole table, so a component offered without its file fails as well as one
      // that is missing.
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
  // ShowModal blocks, so the user's part runs from a timer inside its loop. `act` has to end the
  // dialog or ShowModal does not return. The dialog is handed back so that its boxes can be read
  // afterwards.
  auto runModal = [&](const std::function<void(TfrmDownSize&)>& act, bool& result) {
    auto dialog = std::make_unique<TfrmDownSize>(prog);
    // Lives on this stack frame, which lasts as long as ShowModal runs; the timer fires once in
    // that time and removes itself.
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
  // The -1 stands for "not recorded", so the check for 0 also fails if the action never ran.
  int responses = 0, responsesAfterNo = -1;
  bool result = false;
  auto yes = runModal(
      [&](TfrmDownSize& d) {
        // Counts every response of the dialog. After the answer No the count must still be 0,
        // which means that the dialog has not been told to close.
        g_signal_connect(d.Dialog(), "response",
                         G_CALLBACK(+[](GtkDialog*, gint, gpointer n) { ++*static_cast<int*>(n); }),
                         &responses);
        tick(d.CheckBox(index("chkGd2")), true);
        // The answer is set before the click, because the confirmation is asked for inside the
        // click.
        SetNextMsgBoxAnswer(IDNO);
        gtk_button_clicked(GTK_BUTTON(d.btnOK()));
        responsesAfterNo = responses;
        SetNextMsgBoxAnswer(IDYES);
        gtk_button_clicked(GTK_BUTTON(d.btnOK()));
      },
      result);
  EXPECT_EQ(responsesAfterNo, 0);
  EXPECT_TRUE(result);
  // All flags start as false, and the comparison covers the whole array, so a box ticked by
  // mistake fails the test.
  std::array<bool, kDownSizeComponents> onlyGd{};
  onlyGd[index("chkGd2")] = true;
  EXPECT_EQ(yes->Ticked(), onlyGd);
  yes.reset();

  // A box is ticked in both rounds, so the false result comes from the way of closing and not from
  // an empty choice.
  for (const bool byCloseButton : {false, true}) {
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

// ---- The Rebrand command ---------------------------------------------------------

// A widget below `root` by its name.
GtkWidget* Named(GtkWidget* root, const std::string& name) {
  // Searches depth first, beginning with `root` itself, and returns nullptr when nothing matches.
  // GTK gives a widget without a name its type name, so "GtkToolbar" finds an unnamed toolbar.
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  // Stops at the first hit, but leaves by way of the loop's condition so that the list is still
  // freed.
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = Named(GTK_WIDGET(l->data), name);
  }
  g_list_free(children);
  return found;
}

// Every label text below `root`.
void LabelTexts(GtkWidget* root, std::vector<std::string>& out) {
  // Collects in tree order and adds to `out` without clearing it. Hidden labels are included.
  if (GTK_IS_LABEL(root)) out.push_back(gtk_label_get_text(GTK_LABEL(root)));
  if (!GTK_IS_CONTAINER(root)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* l = children; l != nullptr; l = l->next) LabelTexts(GTK_WIDGET(l->data), out);
  g_list_free(children);
}

// Runs `act` once on the mapped top-level window with this title, as soon
// as one shows; modal dialogs run their own loops, so this is how a test
// reaches them.
void OnWindow(const std::string& title, std::function<void(GtkWidget*)> act) {
  // Holds the title and the action until the timer has found the window. It is made with new
  // because OnWindow returns long before that, and the timer deletes it after use.
  struct Job {
    std::string title;
    std::function<void(GtkWidget*)> act;
  };
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l != nullptr; l = l->next) {
          const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
          // Titles may be null, and a window that exists but is not mapped yet is left for the
          // next round.
          if (t != nullptr && job->title == t && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
            found = GTK_WIDGET(l->data);
          }
        }
        // Only the list is freed; the windows in it are GTK's. It goes before the action runs,
        // since that may close windows or run a loop of its own.
        g_list_free(windows);
        if (found == nullptr) return G_SOURCE_CONTINUE;
        // The action may pump the main loop. GLib does not call this timer again from within
        // itself, so the job still runs once.
        job->act(found);
        delete job;
        return G_SOURCE_REMOVE;
      },
      new Job{title, std::move(act)});
}

void SetText(GtkWidget* dialog, const char* name, const std::string& text) {
  // The name must belong to an entry below the dialog. A spin button is an entry too, so the port
  // field can be set this way.
  gtk_entry_set_text(GTK_ENTRY(Named(dialog, name)), text.c_str());
}
std::string GetText(GtkWidget* dialog, const char* name) {
  return gtk_entry_get_text(GTK_ENTRY(Named(dialog, name)));
}
// The focus entering or leaving a control, as the window system reports it.
void SendFocus(GtkWidget* w, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // Tells the widget whether it gains or loses the focus, without moving the real keyboard focus.
  event->focus_change.in = in;
  // The event owns a reference to its window and gdk_event_free drops it, so one is added here.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  gtk_widget_send_focus_change(w, event);
  gdk_event_free(event);
}
// Returns after the button's handlers have run, including any modal loop they start.
void Click(GtkWidget* dialog, const char* name) {
  gtk_button_clicked(GTK_BUTTON(Named(dialog, name)));
}

// A file that does not exist or cannot be opened gives "". Tests use that to poll for a file that
// is still to be written.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names directly in the folder, without those deeper down. The set sorts them, so the order in
// which the file system lists them does not matter, and a missing folder gives an empty set.
std::set<std::string> Names(const std::filesystem::path& folder) {
  std::set<std::string> out;
  if (!std::filesystem::is_directory(folder)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// Adds to the shell fixture a small program folder with a copy of the real executable, an empty
// output folder and a Brand.ini. A test registers its action with OnWindow first and then calls
// ClickRebrand, which blocks while the dialog is open; the results are read from the disk
// afterwards.
class RebrandTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    prog_ = dir_ / "prog";
    // The folders a product is made of. data/mysql decides whether the dialog's database row can
    // be used, which one test checks by removing it.
    for (const char* folder : {"bin/Apache", "www/sub", "data/mysql", "data/shop"}) {
      std::filesystem::create_directories(prog_ / folder);
    }
    std::ofstream(prog_ / "bin/Apache/Apache") << "server";
    std::ofstream(prog_ / "www/index.php") << "<?php echo 1;";
    std::ofstream(prog_ / "data/mysql/user.MYD") << "users";
    std::filesystem::copy_file(SITEBOX_EXE, prog_ / "sitebox");
    chmod((prog_ / "sitebox").c_str(), 0755);
    // Points the command at the copy in prog_, so the paths it works out lie in the test's folder.
    // The setting outlives the test, so TearDown takes it back.
    SetRebrandProgramForTesting((prog_ / "sitebox").string());
    out_ = dir_ / "out";
    std::filesystem::create_directories(out_);
    // Brand.ini as every start of the launcher writes it.
    brand_ = (dir_ / "Brand.ini").string();
    std::ofstream ini(brand_);
    ini << "[INI]\n";
    for (const auto& [key, value] : BrandDefaults()) ini << key << "=" << value << "\n";
    // Closing writes the buffered lines to the disk before a dialog reads the file.
    ini.close();
    stack_.BrandFile = brand_;
    // Clears an answer that an earlier test set and no message box used up.
    SetNextMsgBoxAnswer(std::nullopt);
  }
  void TearDown() override {
    SetRebrandProgramForTesting("");
    ShellTest::TearDown();
  }
  // Clicks the Rebrand button on the band, as the user does.
  void ClickRebrand() {
    GtkToolItem* button = nullptr;
    // Found by its type name, which GTK reports for a widget that has not been given a name.
    GtkWidget* toolbar = Named(main_->Band(), "GtkToolbar");
    ASSERT_NE(toolbar, nullptr);
    for (int i = 0; i < gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)); ++i) {
      GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i);
      // Toolbars also hold items that are not buttons, and a button may have no label, so both are
      // ruled out before the text is compared.
      if (GTK_IS_TOOL_BUTTON(item) && gtk_tool_button_get_label(GTK_TOOL_BUTTON(item)) != nullptr &&
          std::string(gtk_tool_button_get_label(GTK_TOOL_BUTTON(item))) == "Rebrand") {
        button = item;
      }
    }
    ASSERT_NE(button, nullptr);
    // When this returns the dialog has been closed and its command has finished, which is why
    // tests can check files directly after it.
    g_signal_emit_by_name(button, "clicked");
  }
  // Reads the file anew at each call, so it shows what the dialog has saved and not a remembered
  // value.
  std::string Brand(const std::string& key) { return TKel::ReadIniString(brand_, "INI", key); }

  std::filesystem::path prog_, out_;
  std::string brand_;
};

// Compares each control's place with the table, then the values the dialog shows for a default
// Brand.ini, and opens it a second time without the database folder.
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
      {"cboCopyFiles", 179, 196, 373, 21},
      {"Label2", 34, 250, -1, -1},
      {"edtSrcDir", 179, 246, 294, 21},
      {"btnSelectSrcDir", 478, 245, 74, 23},
      {"Label4", 27, 280, -1, -1},
      {"edtDataDir", 179, 276, 294, 21},
      {"Button1", 478, 275, 74, 23},
      {"Label3", 39, 331, -1, -1},
      {"edtOutputDir", 179, 327, 294, 21},
      {"btnSelectOutputDir", 478, 326, 74, 23},
      {"Label5", 8, 373, -1, -1},
      {"btnOK", 410, 368, 74, 23},
      {"btnCancel", 490, 368, 74, 23},
  };
  // Set inside the action. Without it the test would pass with no check made if the window never
  // appeared.
  bool seen = false;
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    seen = true;
    GtkAllocation client{};
    gtk_widget_get_allocation(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), &client);
    EXPECT_EQ(client.width, 573);
    EXPECT_EQ(client.height, 401);
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dialog)));
    // Allocations count from the window, while the table counts from the area that holds the
    // controls. The origin of that area is subtracted: edtTitle should then lie near 179, 49.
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
      // A width or height of -1 in the table means that the size depends on the font, so only the
      // position is compared.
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
    // Both rows are there in the program folder.
    EXPECT_TRUE(gtk_widget_get_sensitive(Named(dialog, "edtDataDir")));
    EXPECT_TRUE(gtk_widget_get_sensitive(Named(dialog, "edtSrcDir")));
    if (const char* shot = std::getenv("SITEBOX_SCREENSHOT")) {
      // A condition that never holds turns the wait into one second of running the loop, which
      // lets the dialog be painted.
      PumpUntil([] { return false; }, 1);  // painted on the screen
      std::system(("import -window root " + std::string(shot)).c_str());
    }
    // Closes the dialog; ClickRebrand would not return without it.
    Click(dialog, "btnCancel");
  });
  ClickRebrand();
  EXPECT_TRUE(seen);
  // The icon may be missing without a tray host. If it is there, its clicks must work again after
  // the dialog.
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

// Chooser answers are set in advance, and the last request shows with which filter, caption and
// start folder the picker was called. The values left in the boxes are checked in Brand.ini after
// OK.
TEST_F(RebrandTest, PickersAndThePortField) {
  Start();
  std::filesystem::create_directories(dir_ / "pics");
  // Takes a real icon out of the executable's resources, so the file chosen below is one the
  // program can read.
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
    // The user confirms a folder that is not there; the box must keep its prompt.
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
    // The field corrects its number when it loses the focus, so the test sends the focus events
    // around each change: empty brings back 8765 and 0 becomes 1.
    SendFocus(spin, true);
    gtk_entry_set_text(GTK_ENTRY(spin), "");
    SendFocus(spin, false);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), "8765");
    SendFocus(spin, true);
    gtk_entry_set_text(GTK_ENTRY(spin), "0");
    SendFocus(spin, false);
    EXPECT_EQ(GetText(dialog, "SpinEdit1"), "1");
    // No focus event follows this change, so OK itself has to bring 70000 down to 65535.
    gtk_entry_set_text(GTK_ENTRY(spin), "70000");
    SetText(dialog, "edtSrcDir", "www");  // relative: the program's www
    Click(dialog, "btnOK");
  });
  // The action above runs only once the dialog's loop does, so setting this answer after OnWindow
  // is still in time.
  SetNextMsgBoxAnswer(IDOK);
  ClickRebrand();
  EXPECT_EQ(Brand("port"), "65535");
  EXPECT_EQ(Brand("iconfile"), (dir_ / "pics/app.ico").string());
  EXPECT_EQ(Brand("srcdir"), (prog_ / "www").string());
  EXPECT_EQ(Brand("datadir"), (prog_ / "data/shop").string());
  EXPECT_EQ(Brand("outputdir"), out_.string());
}

// Cancels a changed dialog first and shows that neither Brand.ini nor the output folder was
// touched, then accepts one and looks into what was written, down to the resources of the new
// runme.
TEST_F(RebrandTest, GoWritesTheProductAndCancelWritesNothing) {
  Start();
  // Forgets the text of earlier tests, so that an empty text at the end means that no box was
  // shown in this one.
  ForgetLastMsgBoxText();
  const std::string before = ReadAll(brand_);
  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    SetText(dialog, "edtTitle", "Changed");
    SetText(dialog, "edtOutputDir", out_.string());
    Click(dialog, "btnCancel");
  });
  ClickRebrand();
  // Compares the whole file, so even a rewritten line order would count as a change.
  EXPECT_EQ(ReadAll(brand_), before);
  EXPECT_TRUE(Names(out_).empty());

  OnWindow("Rebrand", [&](GtkWidget* dialog) {
    // The blanks must be gone in both places: "Shop" in Brand.ini and in the configuration inside
    // runme.
    SetText(dialog, "edtTitle", "  Shop  ");
    SetText(dialog, "edtOutputDir", out_.string());
    Click(dialog, "btnOK");
  });
  ClickRebrand();
  EXPECT_EQ(LastMsgBoxText(), "");  // no error box
  EXPECT_EQ(Brand("title"), "Shop");
  // The set is compared whole, so a leftover temporary file in the output folder fails the test.
  EXPECT_EQ(Names(out_),
            (std::set<std::string>{"runme", "autorun.inf", "autorun.sh", "bin", "data", "www"}));
  EXPECT_EQ(Names(out_ / "data"), (std::set<std::string>{"mysql", "shop"}));
  EXPECT_EQ(ReadAll(out_ / "www/index.php"), "<?php echo 1;");
  res::ResourceSet runme;
  // Asserted, because the look-ups below make sense only on a file that could be read.
  ASSERT_EQ(res::ReadResources((out_ / "runme").string(), runme), res::ReadStatus::kOk);
  // The configuration travels inside the executable as a resource; brand=1 there puts the product
  // into brand mode.
  const std::string config =
      runme.Find(res::RT_RCDATA, *res::ResName::Text("RES_CONFIG_INI"))->data;
  EXPECT_EQ(TKel::ReadIniString(brand_, "INI", "brand"), "1");
  EXPECT_NE(config.find("brand=1"), std::string::npos);
  EXPECT_NE(config.find("title=\"Shop\""), std::string::npos);
  const res::Resource* group =
      runme.Find(res::RT_GROUP_ICON, *res::ResName::Text("MAINICON"), res::kLangEnglishUs);
  // Find gives a null pointer when the resource is missing, so this comes before its data is used.
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(ico::ParseIconGroup(group->data)->entries.size(), 8u);  // RES_CD's eight images
  // The cursor and the band are back.
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(main_->Window()))), nullptr);
  EXPECT_TRUE(gtk_widget_get_sensitive(main_->Band()));
  EXPECT_FALSE(gtk_widget_get_visible(main_->Progress()));
}

// Puts a running program where the product's runme should go. The system refuses to open it for
// writing, and the command must report that, write nothing else and leave the process alone.
TEST_F(RebrandTest, ARunningRunmeGivesTheErrorBoxAndKeepsRunning) {
  Start();
  // A copy of sleep stands in for a product that runs; its 60 seconds limit how long it stays if
  // the test stops early.
  std::filesystem::copy_file("/bin/sleep", out_ / "runme");
  chmod((out_ / "runme").c_str(), 0755);
  const pid_t pid = fork();
  if (pid == 0) {
    execl((out_ / "runme").c_str(), "runme", "60", static_cast<char*>(nullptr));
    // Reached only if the exec failed. _exit leaves the child without running the exit handlers it
    // took over from the test process.
    _exit(127);
  }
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
  // The old file is still the only one: the failure came before anything else was copied.
  EXPECT_EQ(Names(out_), (std::set<std::string>{"runme"}));
  // Signal 0 is not delivered; the call only asks whether the process exists.
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
  // Collects the ended child so that it does not remain as a zombie.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(main_->Window()))), nullptr);
}

// ---- The product's icon and title ------------------------------------------------

// A 32-bit icon image of one colour, as an .ico stores it.
ico::IcoImage SolidImage(int size, std::uint32_t bgra) {
  // Builds the image by hand: a 40-byte bitmap header, the pixels, then a one-bit mask. One colour
  // per size lets a test tell by a single pixel which image was picked.
  std::string dib;
  auto le = [&](std::uint32_t v, int n) {
    // Appends the lowest n bytes of v, the least significant first: le(40, 4) gives 28 00 00 00 in
    // hex.
    for (int i = 0; i < n; ++i) dib += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le(40, 4);
  le(static_cast<std::uint32_t>(size), 4);
  // An icon's header counts the height twice, once for the colours and once for the mask.
  le(static_cast<std::uint32_t>(size * 2), 4);
  le(1, 2);
  le(32, 2);
  le(0, 4);
  le(0, 4);
  // The last four header fields stay zero. With the 24 bytes before them that makes the 40
  // announced at the start.
  dib.append(16, '\0');
  // The little-endian order gives the bytes blue, green, red, alpha: 0xffff0000 is stored as 00 00
  // ff ff, an opaque red.
  for (int i = 0; i < size * size; ++i) le(bgra, 4);
  // Mask rows are padded to 32 bits. A width of 16 takes 4 bytes a row and 64 in all; a width of
  // 48 takes 8 bytes a row and 384 in all.
  dib.append(static_cast<std::size_t>(((size + 31) / 32) * 4 * size), '\0');  // mask: opaque
  ico::IcoImage im;
  im.width = im.height = static_cast<std::uint8_t>(size);
  im.bitCount = 32;
  im.image = dib;
  return im;
}

// The colour of a pixbuf's middle pixel as 0xRRGGBB.
std::uint32_t Middle(GdkPixbuf* p) {
  // Steps to the middle row by the row stride, which can be larger than width times channels, and
  // then to the middle column. For 48 by 48 that is row 24, column 24.
  const guchar* px = gdk_pixbuf_get_pixels(p) +
                     gdk_pixbuf_get_height(p) / 2 * gdk_pixbuf_get_rowstride(p) +
                     gdk_pixbuf_get_width(p) / 2 * gdk_pixbuf_get_n_channels(p);
  // The first three bytes are red, green and blue; an alpha byte after them is ignored.
  return (px[0] << 16) | (px[1] << 8) | px[2];
}

TEST_F(ShellTest, WindowTrayAndAboutShowTheIconPatchedIntoTheExecutable) {
  // A copy of the program whose icon the /icon tool replaced with three
  // images of their own colours.
  const std::string exe = (dir_ / "patched").string();
  const std::string icoFile = (dir_ / "three.ico").string();
  std::filesystem::copy_file(SITEBOX_EXE, exe);
  chmod(exe.c_str(), 0755);
  // The stream is a temporary and is closed at the end of this statement, so the file is complete
  // when the tool reads it.
  std::ofstream(icoFile, std::ios::binary) << ico::BuildIcoFile(
      {SolidImage(16, 0xffff0000), SolidImage(32, 0xff00ff00), SolidImage(48, 0xff0000ff)});
  // Runs the real executable on the copy and waits for it to end, so the patched icon is in place
  // before the window looks for it.
  TKel::RunProcessAndWait(SITEBOX_EXE, "/icon \"" + exe + "\" \"" + icoFile + "\"", SW_HIDE);
  // Must be set before Start, because the window and the tray get their pictures from this file.
  SetIconSourceForTesting(exe);
  Start();
  GdkPixbuf* window = gtk_window_get_icon(main_->Window());
  ASSERT_NE(window, nullptr);
  // The window takes the largest image, 48 pixels and blue; the tray takes the 16-pixel red one
  // and the About box the 32-pixel green one.
  EXPECT_EQ(gdk_pixbuf_get_width(window), 48);
  EXPECT_EQ(Middle(window), 0x0000ffu);
  ASSERT_TRUE(PumpUntil([&] { return main_->TrayIcon() != nullptr; }));
  GdkPixbuf* tray = main_->TrayIcon()->Picture();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(tray), 16);
  EXPECT_EQ(Middle(tray), 0xff0000u);

  // The About box: the 32-pixel image, and the configured title even after
  // a page has named the window.
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  bool seen = false;
  OnWindow("About", [&](GtkWidget* about) {
    seen = true;
    std::vector<std::string> texts;
    LabelTexts(about, texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Sitebox test"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Home page"), texts.end());
    GtkWidget* image = nullptr;
    // A std::function, since a lambda cannot call itself by name. It goes through the whole tree
    // and keeps the last image it meets.
    std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
      if (GTK_IS_IMAGE(w)) image = w;
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l != nullptr; l = l->next) find(GTK_WIDGET(l->data));
        g_list_free(children);
      }
    };
    find(about);
    ASSERT_NE(image, nullptr);
    GdkPixbuf* p = gtk_image_get_pixbuf(GTK_IMAGE(image));
    // An image can also show something other than a pixbuf, and then the pointer is null.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(p), 32);
    EXPECT_EQ(Middle(p), 0x00ff00u);
    // Ends the modal loop in which mnuTray_AboutClick is waiting.
    gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_OK);
  });
  main_->mnuTray_AboutClick();
  EXPECT_TRUE(seen);
  EXPECT_EQ(main_->TrayIcon()->Tip(), "Sitebox test");
  // Puts the icon source back for the tests that follow in this process.
  SetIconSourceForTesting("");
}

// The splash process of the real executable: its window is the image's size,
// centred, without frame; "showsplash" "0" shows nothing.
TEST(SplashTest, WindowIsTheImagesSizeCentredAndShowsplashZeroShowsNothing) {
  // Runs the executable twice: once with the splash switched off, when it must end by itself, and
  // once with it on, when the window is measured from outside with xdotool and xwininfo.
  ASSERT_TRUE(DisplayAvailable());
  const auto dir =
      std::filesystem::temp_directory_path() / ("sitebox-splash-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string on = (dir / "on.ini").string();
  const std::string off = (dir / "off.ini").string();
  std::ofstream(on) << "[INI]\nshowsplash=1\n";
  std::ofstream(off) << "[INI]\nshowsplash=0\n";

  gchar* out = nullptr;
  gint status = 0;
  // timeout ends a process that stays and then returns a failure status, so the check below covers
  // both a hang and an error.
  const std::string offCmd = std::string("timeout 10 ") + SITEBOX_EXE + " splash " + off;
  g_spawn_command_line_sync(offCmd.c_str(), &out, nullptr, &status, nullptr);
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "showsplash 0 ends at once";

  // Started without waiting, because the splash has to be on the screen while it is measured.
  GPid pid = 0;
  gchar* argv[] = {const_cast<gchar*>(SITEBOX_EXE), const_cast<gchar*>("splash"),
                   const_cast<gchar*>(on.c_str()), nullptr};
  ASSERT_TRUE(
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
  std::string geometry;
  PumpUntil([&] {
    gchar* o = nullptr;
    // Asks anew in each round, since the window takes a moment to appear. Without a window xargs
    // -r runs nothing and the output stays empty.
    g_spawn_command_line_sync(("sh -c 'xdotool search --onlyvisible --pid " + std::to_string(pid) +
                               " | head -1 | xargs -r xwininfo -id'")
                                  .c_str(),
                              &o, nullptr, nullptr, nullptr);
    geometry = o != nullptr ? o : "";
    g_free(o);
    return geometry.find("Width:") != std::string::npos;
  });
  // The geometry has been read into a string by now, so the process can go before the checks.
  kill(pid, SIGKILL);
  g_spawn_close_pid(pid);
  std::filesystem::remove_all(dir);
  auto field = [&](const std::string& name) {
    const auto at = geometry.find(name);
    // Reads the number after a label of xwininfo's output; atoi skips the blanks between them. A
    // label that is missing gives -1, which matches no expected value.
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size());
  };
  const GdkRectangle screen = Screen();
  EXPECT_EQ(field("Width:"), 292);
  EXPECT_EQ(field("Height:"), 73);
  // The division drops the remainder: on a screen of 1280 by 1024 the window lies at 988 / 2 = 494
  // and 951 / 2 = 475.
  EXPECT_EQ(field("Absolute upper-left X:"), (screen.width - 292) / 2);
  EXPECT_EQ(field("Absolute upper-left Y:"), (screen.height - 73) / 2);
}

// The GTK splash, which displays other than X get: the same window.
TEST(SplashTest, TheGtkSplashIsTheSameWindow) {
  // Shows the splash in this process, with the image taken from the executable's resources, and
  // expects the same size and centre as the test above finds for the real splash process.
  ASSERT_TRUE(DisplayAvailable());
  res::ResourceSet resources;
  ASSERT_EQ(res::ReadResources(SITEBOX_EXE, resources), res::ReadStatus::kOk);
  const res::Resource* image = resources.Find(res::RT_RCDATA, *res::ResName::Text("RES_SPLASH"), 0);
  // The image's data is used to build the window, so a missing resource must stop the test here.
  ASSERT_NE(image, nullptr);
  TfrmSplash splash(image->data);
  splash.Show();
  ASSERT_TRUE(splash.Shown());
  GtkWidget* window = GTK_WIDGET(splash.Window());
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(window); }));
  // Mapping comes before the window manager has settled the frame, so width and x are waited for
  // separately.
  PumpUntil([&] {
    const GdkRectangle f = Frame(splash.Window());
    return f.width == 292 && f.x == Screen().x + (Screen().width - 292) / 2;
  });
  const GdkRectangle frame = Frame(splash.Window());
  const GdkRectangle screen = Screen();
  EXPECT_EQ(frame.width, 292);
  EXPECT_EQ(frame.height, 73);
  // The monitor's origin is added, so the centre is also right when the primary monitor does not
  // start at 0.
  EXPECT_EQ(frame.x, screen.x + (screen.width - 292) / 2);
  EXPECT_EQ(frame.y, screen.y + (screen.height - 73) / 2);
}

// ---- What users expect of a browser: downloads, printing, find, zoom, pages
// that explain a failure.

// A key press as the window's handlers get it.
void PressKey(GtkWidget* widget, guint keyval, guint state = 0) {
  // Builds the event and hands it to the widget, so no real keyboard or focus change is needed.
  // The widget must be realized, as the event carries its window.
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the window it finds in the event, so the event gets a reference of its
  // own.
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  e->key.keyval = keyval;
  e->key.state = state;
  e->key.time = GDK_CURRENT_TIME;
  // Handlers may ask an event for its device, and a real key press names the seat's keyboard, so
  // this one does too.
  gdk_event_set_device(
      e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  // The handlers run inside this call, so a test can check their direct effects on the next line.
  gtk_widget_event(widget, e);
  gdk_event_free(e);
}

// The value of a script run in the view's page, as text.
std::string Eval(TBrowserWindow* w, const std::string& script) {
  // Takes what the callback delivers; `done` is separate from the text because an empty text is a
  // valid result.
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      w->Browser(), script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* r, gpointer data) {
        auto* out = static_cast<Result*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), r, nullptr);
        // A script that throws gives no value, and Eval then returns an empty string.
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  // The web process answers through the main loop, so Eval has to run it until the callback has
  // come.
  PumpUntil([&] { return result.done; });
  return result.text;
}

std::string HttpAnswer(const std::string& headers, const std::string& body,
                       std::size_t sent = std::string::npos) {
  // Content-Length always names the whole body, while `sent` limits what follows. With 200000
  // bytes and a `sent` of 50000 the client is promised four times what it gets before the
  // connection closes.
  return "HTTP/1.0 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body.substr(0, sent);
}

// Asks for a file in four ways: an attachment header, a type the browser cannot show, a data link
// and a blob link. The same checks then apply to each saved file.
TEST_F(ShellTest, DownloadsAskWhereToSaveAndWriteExactlyTheServedBytes) {
  std::string bytes;
  // Every byte value, in no simple order.
  for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
  server_.SetRaw("/export.php",
                 HttpAnswer("Content-Type: text/html\r\nContent-Disposition: attachment; "
                            "filename=\"table.sql\"\r\n",
                            bytes));
  server_.SetRaw("/archive", HttpAnswer("Content-Type: application/x-sitebox-unknown\r\n", bytes));
  server_.Set("/links", Page("Links",
                             "<a id='d' download='note.txt' href='data:text/plain,hello'>d</a>"
                             "<a id='b' download='blob.txt'>b</a><script>"
                             "document.getElementById('b').href = URL.createObjectURL("
                             "new Blob(['from a blob']));</script>"));
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // A desktop may have no download folder set, and the expected folder is then the home folder.
  const std::string downloads = special != nullptr ? special : g_get_home_dir();
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  Go(server_.Url("/links"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Links"));

  // However the page asks for a file, the dialog proposes the suggested
  // name in the download folder and the file holds what was served.
  const struct {
    std::function<void()> ask;
    std::string suggested;
    std::string content;
  } cases[] = {
      {[&] { Eval(main_.get(), "location.href = '/export.php'"); }, "table.sql", bytes},
      {[&] { Eval(main_.get(), "location.href = '/archive'"); }, "archive", bytes},
      {[&] { Eval(main_.get(), "document.getElementById('d').click()"); }, "note.txt", "hello"},
      {[&] { Eval(main_.get(), "document.getElementById('b').click()"); }, "blob.txt",
       "from a blob"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto saved = dir_ / ("saved-" + std::to_string(++n));
    // Takes the place of the user in the save dialog and must be set before the page asks.
    SetNextSaveDialogAnswer(saved.string());
    c.ask();
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(saved); })) << c.suggested;
    EXPECT_EQ(LastSaveDialogProposal(), downloads + "/" + c.suggested);
    // EXPECT_EQ would print both strings on a failure, 300000 bytes each, so only the comparison's
    // outcome is reported.
    EXPECT_TRUE(ReadAll(saved) == c.content) << c.suggested;
    // The file under its final name is complete as soon as it appears, and the partial one beside
    // it must be gone.
    EXPECT_FALSE(std::filesystem::exists(saved.string() + ".part"));
    EXPECT_TRUE(PumpUntil([] { return RunningDownloads() == 0; }));
    EXPECT_EQ(std::string(main_->StatusText()), "已下载并保存到 " + saved.string());
    EXPECT_EQ(Title(), "Links") << "the page stays";
  }
}

TEST_F(ShellTest, ACancelledDownloadOrOneTheServerCutsOffLeavesNoFile) {
  // Large enough that the cut answer ends well inside the body.
  const std::string bytes(200000, 'x');
  server_.SetRaw("/a.zip", HttpAnswer("Content-Type: application/zip\r\n", bytes));
  server_.SetRaw("/cut.zip", HttpAnswer("Content-Type: application/zip\r\n", bytes, 50000));
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));

  // An empty answer stands for Cancel in the save dialog.
  SetNextSaveDialogAnswer("");
  Go(server_.Url("/a.zip"));
  // The proposal shows that the dialog was reached; without this wait the check for no running
  // downloads could pass before the download began.
  ASSERT_TRUE(PumpUntil([] { return LastSaveDialogProposal().ends_with("/a.zip"); }));
  ASSERT_TRUE(PumpUntil([] { return RunningDownloads() == 0; }));
  PumpPending();
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "Config.ini") << "Cancel downloads nothing";
  }

  const auto target = dir_ / "cut.zip";
  SetNextSaveDialogAnswer(target.string());
  // The failure opens a message box, which is answered in advance so that nothing blocks.
  SetNextMsgBoxAnswer(IDOK);
  Go(server_.Url("/cut.zip"));
  // The box comes when the connection closes after 50000 of the 200000 bytes promised.
  ASSERT_TRUE(PumpUntil([] { return LastMsgBoxText().starts_with("下载失败: cut.zip"); }));
  EXPECT_TRUE(std::string(main_->StatusText()).starts_with("下载失败: cut.zip"));
  EXPECT_FALSE(gtk_widget_get_visible(main_->Progress()));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
}

TEST_F(ShellTest, ThePagesPrintReachesThePrintOperationAndPrintsToAFile) {
  server_.Set("/print", Page("Printable", "<h1>To paper</h1><script>window.print();</script>"));
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  // The counter covers the whole process, so the test compares with its value at the start.
  const int before = PrintDialogsShown();
  const auto pdf = dir_ / "page.pdf";
  // A path as the answer prints to that file instead of a printer.
  SetNextPrintAnswer(pdf.string());
  Go(server_.Url("/print"));
  ASSERT_TRUE(PumpUntil([&] { return PrintDialogsShown() == before + 1; }));
  // The file is written after the dialog has been answered. ReadAll gives "" as long as it is
  // missing, so this waits for both its creation and its first bytes.
  ASSERT_TRUE(PumpUntil([&] { return ReadAll(pdf).starts_with("%PDF"); }));
  // Ctrl+P asks the same way; Cancel prints nothing.
  SetNextPrintAnswer("");
  PressKey(GTK_WIDGET(main_->Window()), GDK_KEY_p, GDK_CONTROL_MASK);
  // The key's handler opens the print dialog before PressKey returns, so no wait is needed.
  EXPECT_EQ(PrintDialogsShown(), before + 2);
}

// Opens the bar with Ctrl+F, checks where it lies, steps through three matches in both directions
// and closes it with Escape. The words differ in case, so the count of 3 shows that case is
// ignored.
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
  // The bar gets its size from the main loop after it is shown; until then its position means
  // nothing.
  ASSERT_TRUE(PumpUntil([&] {
    gtk_widget_get_allocation(bar->Widget(), &found);
    return found.height > 1;
  }));
  gtk_widget_get_allocation(main_->Band(), &band);
  gtk_widget_get_allocation(GTK_WIDGET(main_->Browser()), &page);
  EXPECT_GE(found.y, band.y + band.height);
  EXPECT_LE(found.y + found.height, page.y);

  bar->SetText("apple");
  // The search runs in the web process, so the count arrives later and is waited for.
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
  // The steps build on each other: the matches run 2, 3, 1, 3, 2. Enter goes to the entry and F3
  // to the window, so both ways of stepping are covered.
  for (const auto& s : steps) {
    PressKey(s.to, s.key, s.state);
    EXPECT_EQ(bar->CountText(), s.count) << s.key << " " << s.state;
  }
  bar->SetText("pear");
  EXPECT_TRUE(PumpUntil([&] { return bar->CountText() == "找不到"; })) << bar->CountText();

  // Escape goes to the entry, which has the focus while the bar is open, and closing must give the
  // focus to the page.
  PressKey(bar->Entry(), GDK_KEY_Escape);
  EXPECT_FALSE(bar->Open());
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(main_->Browser())));
}

// Follows one window through keys and wheel, then a page change, then a pop-up, to show that the
// level belongs to the window and neither to the page nor to the program.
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
    // As in PressKey, the event releases this reference when it is freed.
    e->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
    e->scroll.direction = direction;
    e->scroll.state = state;
    gdk_event_set_device(
        e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view), e);
    gdk_event_free(e);
  };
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
  // The pop-up's place does not matter here, so any frame is accepted.
  TfrmBrowser* popup = WaitPopup([](const GdkRectangle&) { return true; });
  ASSERT_NE(popup, nullptr);
  EXPECT_NEAR(webkit_web_view_get_zoom_level(popup->Browser()), 1.0, 0.001);
  popup->ZoomOut();
  EXPECT_NEAR(webkit_web_view_get_zoom_level(popup->Browser()), 0.9, 0.001);
  // The pop-up went down to 0.9 while the main window stayed at 1.2.
  EXPECT_NEAR(zoom(), 1.2, 0.001);

  PressKey(window, GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_NEAR(zoom(), 1.0, 0.001);
  // Twenty steps are more than the scale has below 1.0, so the level must stop at its lower end,
  // 0.3.
  for (int i = 0; i < 20; ++i) PressKey(window, GDK_KEY_minus, GDK_CONTROL_MASK);
  EXPECT_NEAR(zoom(), 0.3, 0.001);
}

TEST_F(ShellTest, AFailedLoadShowsAPageThatSaysWhatFailedAndWhere) {
  // A port with nothing listening.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port is zero here, so bind picks a free one and getsockname tells which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Nothing listens on the port after this, so a connection to it is refused.
  close(fd);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const struct {
    std::string address;
    std::string_view reason;
  } cases[] = {
      {refused, caption::kRefused},
      {"http://127.0.0.1:6000/", caption::kPortBlocked},
      {"http://sitebox-test.invalid/", caption::kHostNotFound},
  };
  for (const auto& c : cases) {
    // Leaves the failure page of the case before, whose title would satisfy the wait below at
    // once.
    Go(server_.Url("/a"));
    ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
    Go(c.address);
    ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kFailedTitle))) << c.address;
    EXPECT_EQ(Eval(main_.get(), "document.getElementById('reason').textContent"), c.reason);
    // The failed address must appear somewhere in the page's text, so the user sees which one it
    // was.
    EXPECT_NE(Eval(main_.get(), "document.body.textContent").find(c.address), std::string::npos);
    EXPECT_EQ(Eval(main_.get(), "document.getElementById('retry').textContent"), caption::kRetry);
  }
}

TEST_F(ShellTest, AWebProcessThatEndsTwiceInARowShowsTheFailurePage) {
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  // One end alone is repaired by a reload. Only two in a row, as sent further down without running
  // the loop between them, lead to the failure page.
  webkit_web_view_terminate_web_process(main_->Browser());
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page")) << "the first end reloads the page";
  webkit_web_view_terminate_web_process(main_->Browser());
  webkit_web_view_terminate_web_process(main_->Browser());
  ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kFailedTitle)));
  EXPECT_EQ(Eval(main_.get(), "document.getElementById('reason').textContent"), caption::kCrashed);
}

TEST_F(ShellTest, AnEmptyServerErrorShowsTheLogsToTheAuthorOnly) {
  // The answer has status 500 and no body, so there is no page of the server's to show and the
  // shell has to supply one.
  server_.SetRaw("/fatal.php",
                 "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "[notice] line " + std::to_string(i) + "\n";
  log += "PHP Fatal error:  Uncaught Error: Call to undefined function boom() in fatal.php:2\n";
  const struct {
    const char* config;
    // The author's own program, brand=0, shows the logs; a product made for others, brand=1, shows
    // a plain text instead.
    bool logs;
  } modes[] = {{"brand=0\n", true}, {"brand=1\n", false}};
  for (const auto& m : modes) {
    // Written before the start into the folder where Config.ini lies.
    std::ofstream(dir_ / "error.log") << log;
    Start(m.config);
    ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
    Go(server_.Url("/fatal.php"));
    ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kServerErrorTitle))) << m.config;
    const std::string text = Eval(main_.get(), "document.body.textContent");
    EXPECT_EQ(text.find("Call to undefined function boom()") != std::string::npos, m.logs);
    EXPECT_EQ(text.find("line 12\n") != std::string::npos, m.logs) << "the last 30 lines";
    EXPECT_EQ(text.find("line 11\n"), std::string::npos);
    EXPECT_NE(text.find(m.logs ? caption::kServerErrorLogs : caption::kServerErrorPlain),
              std::string::npos);
    // The window of this mode goes before the next round starts one with the other setting.
    main_.reset();
  }
  // Retry loads the address again.
  Start();
  Go(server_.Url("/fatal.php"));
  ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kServerErrorTitle)));
  // Removes the raw answer, so the page set on the next line is served at the same address and the
  // retry can succeed.
  server_.SetRaw("/fatal.php", "");
  server_.Set("/fatal.php", Page("Fixed"));
  Eval(main_.get(), "document.getElementById('retry').click()");
  EXPECT_TRUE(WaitTitle(main_.get(), "Fixed"));
}

}  // namespace
}  // namespace sitebox::forms

// Sets up a private folder for the run before any test touches GTK, runs the tests and removes the
// folder together with what they left in it.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The windows keep the site's data in the user's data folder and their
  // cache in the work folder: both go to a folder of this run.
  char root[] = "/tmp/sitebox-gui-XXXXXX";
  // mkdtemp replaces the six X's in place, which is why the name is a writable array and not a
  // string literal.
  if (mkdtemp(root) == nullptr) return 1;
  // Must come before the first window: GLib reads the data folder once and keeps it.
  setenv("XDG_DATA_HOME", (std::string(root) + "/share").c_str(), 1);
  // temp_directory_path reads TMPDIR too, so the folders the tests make also lie under this one.
  setenv("TMPDIR", root, 1);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(root);
  // The tests' result is kept over the clean-up and becomes the program's exit status.
  return rc;
}
