// The product's own pictures, drawn at start-up: the toolbar's 32 x 32 images
// (back, forward, refresh, stop, home, favorites), the Go arrow, the address
// box's page image and the application icon.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace sitebox::forms {

enum class ShellImage { kBack, kForward, kRefresh, kStop, kHome, kFavorites, kGo, kPage, kApp };

// A new reference to the picture at `size` x `size` pixels.
GdkPixbuf* NewShellImage(ShellImage which, int size);

// The picture drawn for a window scale: `size` * `scale` pixels square, with
// that device scale, so that it covers `size` x `size` of the window's
// coordinates with every pixel of the screen drawn rather than enlarged.
cairo_surface_t* NewShellImageSurface(ShellImage which, int size, int scale);

// A GtkImage of the picture at `size` x `size`, sharp at every window scale
// (GDK_SCALE, the desktop's scaling): drawn for the scale of the screen it
// shows on, and drawn again when that changes.
GtkWidget* NewShellImageWidget(ShellImage which, int size);

// The same for an entry's primary icon (the address box's page picture).
void SetShellEntryIcon(GtkEntry* entry, ShellImage which, int size);

}  // namespace sitebox::forms
