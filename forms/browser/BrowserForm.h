// TfrmBrowser: a window a page opened (a link with a new target, or a
// script's window.open). An independent top-level window with its own taskbar
// entry, placed from the page's window features once WebKit knows them, and
// never moved by later navigations. It frees itself when closed.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "browser/browser_window.h"
#include "window_geometry.h"

namespace sitebox::forms {

class TfrmBrowser : public TBrowserWindow {
 public:
  // Gives the home address when Home is clicked: the web server may have
  // been restarted on another port since the pop-up opened.
  using HomeFn = std::function<std::string()>;
  // The window for a new page of `related`; it shows itself when WebKit says
  // the page is ready to be shown.
  static TfrmBrowser* Create(WebKitWebView* related, HomeFn home);
  // Every pop-up that is open, for the tests and the shut-down.
  static const std::set<TfrmBrowser*>& Open();
  static void CloseAll();

  std::string HomeURL() const override { return home_(); }
  bool Placed() const { return placed_; }

 protected:
  void WebBrowser1TitleChange(const std::string& title) override;
  void ScriptClosedWindow() override;
  // A pop-up's pop-up has the same home.
  TBrowserWindow* OpenPopup(WebKitWebView* related) override { return Create(related, home_); }

 private:
  TfrmBrowser(WebKitWebView* related, HomeFn home);
  ~TfrmBrowser() override;
  void FormCreate();
  void PlaceFromFeatures();
  // True once the window manager's frame was known and allowed for.
  bool CorrectForFrame();

  static void OnReadyToShow(WebKitWebView*, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer self);

  HomeFn home_;
  bool placed_ = false;
  int frameLooks_ = 0;  // how often the frame was looked for since the mapping
  PopupRequest request_;
  PopupPlacement placement_;
};

}  // namespace sitebox::forms
