// What the window tests share. They run the browser shell's windows on a real
// X server with a window manager and a tray host. The stack's start-up is
// replaced by one that serves the test's own pages from a loopback HTTP
// server, so these tests need no servers. Here: that server, the main loop
// run until something holds, the main window started on those pages, and the
// reach into dialogs that run their own loops.
#pragma once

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
#include <vector>

#include "KelClass.h"
#include "browser/BrowserForm.h"
#include "browser/MainForm.h"
#include "config_text.h"
#include "dialogs/DownSizeForm.h"
#include "dialogs/rebrand_command.h"
#include "features/download_manager.h"
#include "features/page_printer.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"
#include "shell/app_icon.h"
#include "shell_texts.h"
#include "splash/SplashForm.h"
#include "window_support.h"

namespace sitebox::forms::gui_test {

using namespace window_support;

// A loopback HTTP server for a fixed set of pages; every answer closes.
class PageServer {
 public:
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
    stop_ = true;
    // WebKit opens connections ahead of need and keeps them idle for up to a
    // minute; one of those would hold the serving thread in its read.
    {
      std::lock_guard lock(mutex_);
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    }
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Set(const std::string& path, const std::string& html) {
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
  // Every request read so far, as it came (request line and headers).
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      {
        std::lock_guard lock(mutex_);
        if (stop_) {
          close(c);
          break;
        }
        conn_ = c;
      }
      char buf[4096];
      const ssize_t n = read(c, buf, sizeof buf - 1);
      std::string req(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      std::string path = "/";
      if (auto a = req.find(' '); a != std::string::npos) {
        path = req.substr(a + 1, req.find(' ', a + 1) - a - 1);
      }
      std::string body, status = "200 OK", raw;
      {
        std::lock_guard lock(mutex_);
        if (!req.empty()) requests_.push_back(req);
        auto it = pages_.find(path);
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
      while (off < static_cast<ssize_t>(resp.size())) {
        const ssize_t w = write(c, resp.data() + off, resp.size() - off);
        if (w <= 0) break;
        off += w;
      }
      {
        std::lock_guard lock(mutex_);
        conn_ = -1;
      }
      close(c);
    }
  }
  int fd_ = -1;
  int conn_ = -1;  // the connection being served, guarded by mutex_
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> raw_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string Page(const std::string& title, const std::string& body = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The window with its frame, as the window manager has placed it.
inline GdkRectangle Frame(GtkWindow* window) {
  GdkRectangle r{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &r);
  return r;
}

inline GdkRectangle Screen() {
  GdkRectangle r{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &r);
  return r;
}

class ShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DisplayAvailable());
    dir_ = std::filesystem::temp_directory_path() /
           ("sitebox-gui-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    server_.Set("/", Page("Home page", "<a href='/a'>a</a>"));
    server_.Set("/a", Page("Page A"));
    server_.Set("/b", Page("Page B"));
    server_.Set("/c", Page("Page C"));
  }
  void TearDown() override {
    main_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Starts the main window with these Config.ini lines.
  void Start(const std::string& configLines = "") {
    const std::string config = (dir_ / "Config.ini").string();
    // The first occurrence of a key counts, so the test's own lines go first.
    std::ofstream(config) << "[INI]\n"
                          << configLines << "title=Sitebox test\nport=80\nip=127.0.0.1\nbrand=0\n";
    const int port = server_.Port();
    main_ = std::make_unique<TfrmMain>(stack_, [config, port](ServerStack& s) {
      s.ConfigFile = config;
      s.AppTitle = "Sitebox test";
      s.SetWebPortForTesting(port);
      return StartResult{};
    });
    ASSERT_TRUE(PumpUntil([&] { return main_->FirstPageComplete(); }));
  }
  std::string Title() const { return gtk_window_get_title(main_->Window()); }
  void Go(const std::string& address) {
    main_->SetAddressText(address);
    main_->btnGoClick();
  }
  bool WaitTitle(TBrowserWindow* w, const std::string& title) {
    return PumpUntil([&] {
      const char* t = gtk_window_get_title(w->Window());
      return t != nullptr && title == t && !webkit_web_view_is_loading(w->Browser());
    });
  }
  // The pop-up that has opened, once its frame is where `placed` says: the
  // frame correction follows the mapping.
  TfrmBrowser* WaitPopup(const std::function<bool(const GdkRectangle&)>& placed) {
    TfrmBrowser* popup = nullptr;
    PumpUntil([&] {
      for (TfrmBrowser* p : TfrmBrowser::Open()) {
        if (p->Placed() && gtk_widget_get_mapped(GTK_WIDGET(p->Window()))) popup = p;
      }
      return popup != nullptr;
    });
    if (popup != nullptr) PumpUntil([&] { return placed(Frame(popup->Window())); });
    return popup;
  }
  // A key press on the address box, as its key handler gets it.
  void SendKey(guint keyval) { main_->cboAddressKeyDown(keyval); }

  PageServer server_;
  std::filesystem::path dir_;
  ServerStack stack_;
  std::unique_ptr<TfrmMain> main_;
};

inline void SetText(GtkWidget* dialog, const char* name, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(Named(dialog, name)), text.c_str());
}

inline std::string GetText(GtkWidget* dialog, const char* name) {
  return gtk_entry_get_text(GTK_ENTRY(Named(dialog, name)));
}

inline void Click(GtkWidget* dialog, const char* name) {
  gtk_button_clicked(GTK_BUTTON(Named(dialog, name)));
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RebrandTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    prog_ = dir_ / "prog";
    for (const char* folder : {"bin/Apache", "www/sub", "data/mysql", "data/shop"}) {
      std::filesystem::create_directories(prog_ / folder);
    }
    std::ofstream(prog_ / "bin/Apache/Apache") << "server";
    std::ofstream(prog_ / "www/index.php") << "<?php echo 1;";
    std::ofstream(prog_ / "data/mysql/user.MYD") << "users";
    std::filesystem::copy_file(SITEBOX_EXE, prog_ / "sitebox");
    chmod((prog_ / "sitebox").c_str(), 0755);
    SetRebrandProgramForTesting((prog_ / "sitebox").string());
    out_ = dir_ / "out";
    std::filesystem::create_directories(out_);
    brand_ = (dir_ / "Brand.ini").string();
    WriteDefaultBrandIni(brand_);
    stack_.BrandFile = brand_;
    SetNextMsgBoxAnswer(std::nullopt);
  }
  void TearDown() override {
    SetRebrandProgramForTesting("");
    ShellTest::TearDown();
  }
  // Clicks the Rebrand button on the band, as the user does.
  void ClickRebrand() {
    GtkToolItem* button = nullptr;
    GtkWidget* toolbar = Named(main_->Band(), "GtkToolbar");
    ASSERT_NE(toolbar, nullptr);
    for (int i = 0; i < gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar)); ++i) {
      GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i);
      if (GTK_IS_TOOL_BUTTON(item) && gtk_tool_button_get_label(GTK_TOOL_BUTTON(item)) != nullptr &&
          std::string(gtk_tool_button_get_label(GTK_TOOL_BUTTON(item))) == "Rebrand") {
        button = item;
      }
    }
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
  }
  std::string Brand(const std::string& key) { return TKel::ReadIniString(brand_, "INI", key); }

  std::filesystem::path prog_, out_;
  std::string brand_;
};

// A key press as the window's handlers get it.
inline void PressKey(GtkWidget* widget, guint keyval, guint state = 0) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  e->key.keyval = keyval;
  e->key.state = state;
  e->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(widget, e);
  gdk_event_free(e);
}

// The value of a script run in the view's page, as text.
inline std::string Eval(TBrowserWindow* w, const std::string& script) {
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
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  PumpUntil([&] { return result.done; });
  return result.text;
}

}  // namespace sitebox::forms::gui_test
