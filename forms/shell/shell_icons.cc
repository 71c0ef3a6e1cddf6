/*
 * Draws a fixed set of pictures with cairo on a 32-unit square, so that one set of coordinates
 * serves different sizes. NewShellImageSurface does the drawing, and NewShellImage copies its
 * result into a pixbuf. For widgets, FollowScale stores the choice of picture and size on the
 * widget, draws it once and draws it again when the widget's scale factor changes. Images take a
 * surface that knows its scale, entries a pixbuf with more pixels.
 */
#include "shell_icons.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "gui_guard.h"

namespace sitebox::forms {

namespace {

constexpr const char* kPictureKey = "sitebox-shell-picture";

void Arrow(cairo_t* cr, bool right, double r, double g, double b) {
  // A round button with a white arrow, drawn on a 32-unit square.
  cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, r, g, b);
  // The circle stays the current path, so that the rim can be stroked along it.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, r * 0.6, g * 0.6, b * 0.6);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  // The points below describe an arrow to the right. For the left one x becomes 32 - x, so the tip
  // at 25 lands on 7. Restoring afterwards keeps the flip out of later drawing.
  cairo_save(cr);
  if (!right) {
    cairo_translate(cr, 32, 0);
    cairo_scale(cr, -1, 1);
  }
  cairo_move_to(cr, 8, 13);
  cairo_line_to(cr, 16, 13);
  cairo_line_to(cr, 16, 7);
  cairo_line_to(cr, 25, 16);
  cairo_line_to(cr, 16, 25);
  cairo_line_to(cr, 16, 19);
  cairo_line_to(cr, 8, 19);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Draw(cairo_t* cr, ShellImage which) {
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  switch (which) {
    case ShellImage::kBack:
      Arrow(cr, false, 0.20, 0.55, 0.25);
      break;
    case ShellImage::kForward:
      Arrow(cr, true, 0.20, 0.55, 0.25);
      break;
    case ShellImage::kGo:
      Arrow(cr, true, 0.15, 0.45, 0.80);
      break;
    case ShellImage::kRefresh:
      cairo_set_source_rgb(cr, 0.15, 0.45, 0.80);
      cairo_set_line_width(cr, 4);
      // Angles grow clockwise, as y points down. The arc runs from 63 to 342 degrees and ends near
      // (25.5, 12.9), where the triangle below forms the arrowhead.
      cairo_arc(cr, 16, 16, 10, 0.35 * M_PI, 1.9 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, 27, 3);
      cairo_line_to(cr, 28, 14);
      cairo_line_to(cr, 18, 10);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case ShellImage::kStop:
      cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 0.85, 0.15, 0.12);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 4);
      cairo_move_to(cr, 10, 10);
      cairo_line_to(cr, 22, 22);
      cairo_move_to(cr, 22, 10);
      cairo_line_to(cr, 10, 22);
      cairo_stroke(cr);
      break;
    case ShellImage::kHome:
      cairo_move_to(cr, 16, 3);
      cairo_line_to(cr, 30, 16);
      cairo_line_to(cr, 2, 16);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, 0.75, 0.20, 0.15);
      cairo_fill(cr);
      cairo_rectangle(cr, 6, 16, 20, 13);
      cairo_set_source_rgb(cr, 0.95, 0.85, 0.55);
      cairo_fill(cr);
      // Filled after the wall, which would otherwise cover it.
      cairo_rectangle(cr, 13, 20, 6, 9);
      cairo_set_source_rgb(cr, 0.45, 0.30, 0.15);
      cairo_fill(cr);
      break;
    case ShellImage::kFavorites: {
      // Ten corners, 36 degrees apart, alternate between radius 14 and 6. The first lies straight
      // up at (16, 3), the next near (19.5, 12.1). On an empty path the first cairo_line_to only
      // sets the starting point.
      for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2 == 0) ? 14 : 6;
        cairo_line_to(cr, 16 + r * std::cos(a), 17 + r * std::sin(a));
      }
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, 0.98, 0.78, 0.10);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.70, 0.50, 0.05);
      cairo_set_line_width(cr, 1.5);
      cairo_stroke(cr);
      break;
    }
    case ShellImage::kPage:
      cairo_move_to(cr, 7, 3);
      cairo_line_to(cr, 20, 3);
      cairo_line_to(cr, 26, 9);
      cairo_line_to(cr, 26, 29);
      cairo_line_to(cr, 7, 29);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.4);
      cairo_set_line_width(cr, 2);
      cairo_stroke(cr);
      cairo_arc(cr, 16, 18, 6, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 0.15, 0.45, 0.80);
      cairo_fill(cr);
      break;
    case ShellImage::kApp:
      cairo_rectangle(cr, 2, 4, 28, 24);
      cairo_set_source_rgb(cr, 0.15, 0.35, 0.65);
      cairo_fill(cr);
      // Leaves a border of 2 units at the sides and below, and 6 units of the darker rectangle
      // above.
      cairo_rectangle(cr, 4, 10, 24, 16);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
      cairo_arc(cr, 16, 18, 6, 0, 2 * M_PI);
      cairo_set_source_rgb(cr, 0.20, 0.60, 0.30);
      cairo_fill(cr);
      break;
  }
}

}  // namespace

GdkPixbuf* NewShellImage(ShellImage which, int size) {
  cairo_surface_t* surface = NewShellImageSurface(which, size, 1);
  // The pixels are copied, so the surface can go at once; the caller owns the pixbuf.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

cairo_surface_t* NewShellImageSurface(ShellImage which, int size, int scale) {
  // Keeps a scale of zero or less from giving a surface without pixels.
  scale = std::max(scale, 1);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size * scale, size * scale);
  cairo_t* cr = cairo_create(surface);
  // Maps the 32 units to the real pixels: size 24 at scale 2 gives 48 pixels and a factor of 1.5,
  // so the centre at 16 falls on pixel 24.
  cairo_scale(cr, size * scale / 32.0, size * scale / 32.0);
  Draw(cr, which);
  cairo_destroy(cr);
  // Tells GTK that those 48 pixels cover 24 units; without it the picture would show at double
  // size. It comes after the drawing because it would otherwise act on top of the cairo_scale
  // above.
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

namespace {

// What a scale-following picture remembers to draw itself again.
struct PictureOf {
  ShellImage which;
  int size;
};

// Relies on the record that FollowScale has stored on the widget; there is no check for a missing
// one.
void DrawImageForScale(GtkWidget* image) {
  const auto* of = static_cast<const PictureOf*>(g_object_get_data(G_OBJECT(image), kPictureKey));
  cairo_surface_t* surface =
      NewShellImageSurface(of->which, of->size, gtk_widget_get_scale_factor(image));
  gtk_image_set_from_surface(GTK_IMAGE(image), surface);
  // The image keeps its own reference to the surface.
  cairo_surface_destroy(surface);
}

void SetEntryIconForScale(GtkWidget* entry) {
  const auto* of = static_cast<const PictureOf*>(g_object_get_data(G_OBJECT(entry), kPictureKey));
  // An entry's icon takes no surface; a picture with the screen's pixels,
  // given as an icon, is shown by the entry at its own size without being
  // enlarged.
  const int scale = std::max(gtk_widget_get_scale_factor(entry), 1);
  GdkPixbuf* pixbuf = NewShellImage(of->which, of->size * scale);
  gtk_entry_set_icon_from_gicon(GTK_ENTRY(entry), GTK_ENTRY_ICON_PRIMARY, G_ICON(pixbuf));
  g_object_unref(pixbuf);
}

void FollowScale(GtkWidget* widget, ShellImage which, int size, void (*draw)(GtkWidget*)) {
  // Must come before the first draw, which reads the record back. The widget owns it and deletes
  // it when the widget itself goes or another is stored under the same key.
  g_object_set_data_full(
      G_OBJECT(widget), kPictureKey, new PictureOf{which, size},
      +[](gpointer p) { delete static_cast<PictureOf*>(p); });
  draw(widget);
  // The handler captures nothing, so the drawing function travels as its user data and is cast
  // back to the same type before the call.
  g_signal_connect(widget, "notify::scale-factor",
                   G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer fn) {
                     Guarded([&] { reinterpret_cast<void (*)(GtkWidget*)>(fn)(w); });
                   }),
                   reinterpret_cast<gpointer>(draw));
}

}  // namespace

GtkWidget* NewShellImageWidget(ShellImage which, int size) {
  GtkWidget* image = gtk_image_new();
  FollowScale(image, which, size, DrawImageForScale);
  return image;
}

// Uses the entry's primary icon position, so a picture already there is replaced.
void SetShellEntryIcon(GtkEntry* entry, ShellImage which, int size) {
  FollowScale(GTK_WIDGET(entry), which, size, SetEntryIconForScale);
}

}  // namespace sitebox::forms
