/*
 * Turns the bytes of a splash picture into a GdkPixbuf and shows it in a borderless window centred
 * on the primary monitor. The constructor decodes the bytes and prepares the window without
 * showing it; Show then sizes, places and maps it. Each decoder ends in the same step, which wraps
 * packed 8-bit pixels in a pixbuf, and gives null when the data cannot be decoded.
 */
#include "SplashForm.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "bmp_decode.h"
#include "image_sniff.h"
#include "trace.h"
#include "window_geometry.h"

namespace sitebox::forms {

namespace {

// The pixbuf uses the bytes in place, so they move into a heap vector that its destroy callback
// deletes with the last reference. Rows carry no padding: 10 RGB pixels take 30 bytes, with alpha
// 40.
GdkPixbuf* FromRgb(int width, int height, std::vector<std::uint8_t> rgb, bool alpha) {
  const int channels = alpha ? 4 : 3;
  auto* data = new std::vector<std::uint8_t>(std::move(rgb));
  return gdk_pixbuf_new_from_data(
      data->data(), GDK_COLORSPACE_RGB, alpha, 8, width, height, width * channels,
      +[](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, data);
}

GdkPixbuf* DecodePng(const std::string& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng checks this field, and expects the rest of the struct zeroed, before it reads the
  // header.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  // The format must be set before the buffer is sized, as PNG_IMAGE_SIZE depends on it: 2 by 3
  // pixels in RGBA need 24 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  return FromRgb(static_cast<int>(image.width), static_cast<int>(image.height), std::move(pixels),
                 true);
}

// The libjpeg manager must stay the first member: the error callback casts its address back to the
// whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

GdkPixbuf* DecodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  // libjpeg's default handler ends the process; this one jumps back to the setjmp below, so a
  // broken picture only yields null.
  error.mgr.error_exit =
      +[](j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); };
  std::vector<std::uint8_t> pixels;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // jpeg_read_header chooses a default output colour space, so this comes after it, and before
  // decompression starts. Grey files then also give the three bytes per pixel the buffer counts
  // on.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const int height = static_cast<int>(info.output_height);
  pixels.resize(static_cast<std::size_t>(width) * height * 3);
  while (info.output_scanline < info.output_height) {
    // libjpeg advances output_scanline itself: at width 100, scanline 2 is written from byte 600.
    JSAMPROW row = &pixels[static_cast<std::size_t>(info.output_scanline) * width * 3];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return FromRgb(width, height, std::move(pixels), false);
}

}  // namespace

GdkPixbuf* DecodeSplashImage(const std::string& bytes) {
  // The three tests are independent; a later match replaces an earlier
  // picture, which no real file triggers.
  const ImageKinds kinds = SniffImage(bytes);
  GdkPixbuf* picture = nullptr;
  // Takes over the caller's reference; a failed decode leaves the earlier picture in place.
  auto take = [&](GdkPixbuf* p) {
    if (p == nullptr) return;
    if (picture != nullptr) g_object_unref(picture);
    picture = p;
  };
  if (kinds.bmp) {
    if (auto bmp = DecodeBmp(bytes)) take(FromRgb(bmp->width, bmp->height, bmp->rgb, false));
  }
  if (kinds.jfif) take(DecodeJpeg(bytes));
  if (kinds.png) take(DecodePng(bytes));
  return picture;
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
                     GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(w), "wait");
                     gdk_window_set_cursor(gtk_widget_get_window(w), c);
                     if (c != nullptr) g_object_unref(c);
                   }),
                   nullptr);
}

TfrmSplash::~TfrmSplash() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  // Releases the form's own reference; the image widget held a separate one.
  if (picture_ != nullptr) g_object_unref(picture_);
}

void TfrmSplash::Show() {
  // Without a picture there is nothing to show: the process just waits to be
  // ended, as the launcher expects.
  if (picture_ == nullptr) return;
  const int width = gdk_pixbuf_get_width(picture_);
  const int height = gdk_pixbuf_get_height(picture_);
  GtkWidget* image = gtk_image_new_from_pixbuf(picture_);
  gtk_container_add(GTK_CONTAINER(window_), image);
  gtk_widget_set_size_request(window_, width, height);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  // The monitor's origin is added because it need not be at 0, 0 on a desktop with several
  // monitors.
  const int left = screen.x + CentreOffset(screen.width, width);
  const int top = screen.y + CentreOffset(screen.height, height);
  gtk_window_move(GTK_WINDOW(window_), left, top);
  gtk_widget_show_all(window_);
  shown_ = true;
  Trace("splash-shown", std::to_string(left) + " " + std::to_string(top) + " " +
                            std::to_string(width) + " " + std::to_string(height));
}

}  // namespace sitebox::forms
