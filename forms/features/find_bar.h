// The find bar below the band: an entry, next, previous, close and the
// count of matches ("第 n 个，共 m 个"). Case-insensitive; wraps around.
// Enter and F3 go to the next match, Shift+Enter and Shift+F3 to the
// previous one, Esc closes the bar and gives the focus back to the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "browser_rules.h"

namespace sitebox::forms {

class TFindBar {
 public:
  explicit TFindBar(WebKitWebView* view);
  TFindBar(const TFindBar&) = delete;
  TFindBar& operator=(const TFindBar&) = delete;
  ~TFindBar();

  GtkWidget* Widget() const { return bar_; }
  GtkWidget* Entry() const { return edtFind; }
  bool Open() const { return gtk_widget_get_visible(bar_); }
  // Shows the bar with the focus in its entry, its text selected.
  void Show();
  // Hides it, clears the page's highlighting, focuses the page.
  void Close();
  void FindNext();
  void FindPrevious();
  void SetText(const std::string& text);
  std::string CountText() const;
  const FindPosition& Position() const { return position_; }

 private:
  void Search();
  void ShowCount();

  static void OnCounted(WebKitFindController*, guint count, gpointer self);
  static void OnFailed(WebKitFindController*, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* edtFind = nullptr;
  GtkWidget* btnNext = nullptr;
  GtkWidget* btnPrevious = nullptr;
  GtkWidget* btnClose = nullptr;
  GtkWidget* lblCount = nullptr;
  FindPosition position_;
};

}  // namespace sitebox::forms
