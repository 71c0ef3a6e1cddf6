// The floor of the GUI benchmarks: the least a program can do to show a page
// in WebKitGTK. One top-level window, one web view, one load. Prints
// "minimal-window <ms since the epoch> load-finished <uri>" to standard error
// when the page is complete, and "... title <title>" when the page's title
// changes, in the same form as the product's trace, so the benchmark reads
// both the same way.
//   minimal_window [--retry] [--until-title TITLE] URI
// --retry loads the page again while the web server does not answer yet, so
// the window can start together with the servers. --until-title loads it
// again until its title is TITLE (a page that says its database is not up
// yet is not the page); the page counts as complete only once its title has
// said so.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// How long a complete page may go without a title before it is loaded again.
// WebKitGTK 2.50 reports a page's title a moment after the load has finished,
// so the finish alone does not tell the page; a page that never names itself
// is not the bench's page (an error page of the web server, say).
constexpr guint kTitleWaitMs = 1000;

bool retry = false;
const char* untilTitle = nullptr;
bool failed = false;  // WebKit ends a failed load with "finished" too

// The load in hand: the title its page gave since it was committed (WebKit
// may keep the previous page's title until the new one comes), and, once
// finished while its title is still awaited, when it finished.
std::string pageTitle;
long long finishedAt = -1;
guint titleTimer = 0;

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Mark(long long ms, const char* what, const char* detail) {
  std::fprintf(stderr, "minimal-window %lld %s %s\n", ms, what, detail);
  std::fflush(stderr);
}

void Mark(const char* what, const char* detail) {
  Mark(NowMs(), what, detail);
}

void StopTitleTimer() {
  if (titleTimer != 0) g_source_remove(titleTimer);
  titleTimer = 0;
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  failed = true;
  if (!retry) return FALSE;
  std::string* again = new std::string(uri);
  g_timeout_add(
      5,
      +[](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<WebKitWebView*, std::string*>*>(data);
        webkit_web_view_load_uri(pair->first, pair->second->c_str());
        delete pair->second;
        delete pair;
        return G_SOURCE_REMOVE;
      },
      new std::pair<WebKitWebView*, std::string*>(view, again));
  return TRUE;  // no error page
}

// A finished load judged by its page's title: complete when it is the title
// wanted, loaded again when it is another.
void Judge(WebKitWebView* view) {
  StopTitleTimer();
  const long long finished = finishedAt;
  finishedAt = -1;
  if (pageTitle != untilTitle) {
    webkit_web_view_reload(view);
    return;
  }
  // The time the load finished, not the time its title came: the product's
  // trace stops its clock at its page's finish too, and judges the title
  // after it.
  Mark(finished, "load-finished", webkit_web_view_get_uri(view));
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    pageTitle.clear();
    Mark("load-committed", webkit_web_view_get_uri(view));
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (failed) {
    failed = false;
    return;
  }
  if (untilTitle == nullptr) {
    Mark("load-finished", webkit_web_view_get_uri(view));
    return;
  }
  finishedAt = NowMs();
  if (!pageTitle.empty()) {
    Judge(view);
    return;
  }
  titleTimer = g_timeout_add(
      kTitleWaitMs,
      +[](gpointer data) -> gboolean {
        titleTimer = 0;
        finishedAt = -1;
        webkit_web_view_reload(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      view);
}

void OnTitle(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || *title == '\0') return;
  Mark("title", title);
  pageTitle = title;
  if (finishedAt >= 0) Judge(view);
}

}  // namespace

int main(int argc, char** argv) {
  Mark("started", "");
  gtk_init(&argc, &argv);
  Mark("gtk-init-done", "");
  // Like with like: on an X screen without a compositing manager the product
  // turns WebKit's DMA-BUF renderer off (its frames would not be redrawn
  // there), so the floor's engine takes the same switch on the same screen.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display) &&
      !gdk_screen_is_composited(gdk_display_get_default_screen(display))) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  int arg = 1;
  if (arg < argc && std::string(argv[arg]) == "--retry") {
    retry = true;
    ++arg;
  }
  if (arg + 1 < argc && std::string(argv[arg]) == "--until-title") {
    untilTitle = argv[arg + 1];
    arg += 2;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: minimal_window [--retry] [--until-title TITLE] URI\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The same size as the product's main window.
  gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  Mark("view-made", "");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[arg]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
