/*
 * Decodes the image bytes into a pixbuf and shows it in a bare GTK window centred on the primary
 * monitor. The constructor decodes the picture and sets the window up unseen; Show then adds the
 * picture, sizes and places the window, and reports the position in the trace. Bytes that do not
 * decode leave the picture null, and Show then does nothing.
 */
#include "SplashForm.h"

#include <vector>

#include "splash/splash_image.h"
#include "trace.h"
#include "window_geometry.h"

namespace sitebox::forms {

namespace {

GdkPixbuf* FromPicture(SplashPicture picture) {
  const int channels = picture.alpha ? 4 : 3;
  // The pixbuf uses these pixels without copying them, so the vector lives on the heap until the
  // callback below deletes it with the pixbuf. Rows have no padding: 400 RGBA pixels make a stride
  // of 1600 bytes.
  auto* data = new std::vector<std::uint8_t>(std::move(picture.pixels));
  return gdk_pixbuf_new_from_data(
      data->data(), GDK_COLORSPACE_RGB, picture.alpha, 8, picture.width, picture.height,
      picture.width * channels,
      +[](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data);
}

}  // namespace

// The caller owns the returned reference.
GdkPixbuf* DecodeSplashImage(const std::string& bytes) {
  std::optional<SplashPicture> picture = DecodeSplashPicture(bytes);
  return picture ? FromPicture(std::move(*picture)) : nullptr;
}

TfrmSplash::TfrmSplash(const std::string& imageBytes) {
  picture_ = DecodeSplashImage(imageBytes);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "splash");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
  // The wait cursor over the picture while the product starts.
  g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     // The GdkWindow that carries the cursor exists only once the widget is
                     // realized, hence the signal.
                     GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(w), "wait");
                     gdk_window_set_cursor(gtk_widget_get_window(w), c);
                     if (c != nullptr) g_object_unref(c);
                   }),
                   nullptr);
}

TfrmSplash::~TfrmSplash() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (picture_ != nullptr) g_object_unref(picture_);
}

void TfrmSplash::Show() {
  // Without a picture there is nothing to show: the process just waits to be
  // ended, as the launcher expects.
  if (picture_ == nullptr) return;
  const int width = gdk_pixbuf_get_width(picture_);
  const int height = gdk_pixbuf_get_height(picture_);
  // The image widget takes its own reference; ours is released in the destructor.
  GtkWidget* image = gtk_image_new_from_pixbuf(picture_);
  gtk_container_add(GTK_CONTAINER(window_), image);
  // A window that cannot be resized follows its size request, so the default size alone would not
  // fix it.
  gtk_widget_set_size_request(window_, width, height);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  // The monitor's origin is added because it need not be 0: one to the right of a 1920 pixel wide
  // screen starts at x = 1920.
  const int left = screen.x + CentreOffset(screen.width, width);
  const int top = screen.y + CentreOffset(screen.height, height);
  gtk_window_move(GTK_WINDOW(window_), left, top);
  gtk_widget_show_all(window_);
  shown_ = true;
  Trace("splash-shown", std::to_string(left) + " " + std::to_string(top) + " " +
                            std::to_string(width) + " " + std::to_string(height));
}

}  // namespace sitebox::forms
