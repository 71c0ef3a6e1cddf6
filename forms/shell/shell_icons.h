// The product's own pictures, drawn at start-up: the toolbar's 32 x 32 images
// (back, forward, refresh, stop, home, favorites), the Go arrow, the address
// box's page image and the application icon.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace sitebox::forms {

enum class ShellImage { kBack, kForward, kRefresh, kStop, kHome, kFavorites, kGo, kPage, kApp };

// A new reference to the picture at `size` x `size` pixels.
GdkPixbuf* NewShellImage(ShellImage which, int size);

}  // namespace sitebox::forms
