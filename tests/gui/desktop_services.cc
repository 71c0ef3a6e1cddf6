// Brings up, in the caller's session, the services that any WebKitGTK window
// wakes (the accessibility bus, the settings store, the graphics driver's
// shader cache, ...), then ends. The window tests run it before a product
// run, so that what those services leave in the user's folders is there
// before the snapshot and only the product's own files count as left over.
// Its web view is ephemeral and writes nothing of its own.
//   desktop_services
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // A page over HTTP, so that the network process sets up what a site's
  // loads need (the proxy settings among them), from a port where nothing
  // answers; the failure page then draws, so the web process sets up its
  // graphics.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       // Time for the first frame to be drawn.
                       g_timeout_add(
                           500,
                           +[](gpointer) -> gboolean {
                             gtk_main_quit();
                             return G_SOURCE_REMOVE;
                           },
                           nullptr);
                     }
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "http://127.0.0.1:9/");
  gtk_widget_show_all(window);
  // Never more than half a minute, whatever the page does.
  g_timeout_add_seconds(
      30,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(context);
  return 0;
}
