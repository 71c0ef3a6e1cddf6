// The splash picture drawn with plain Xlib, for X displays.
//
// The splash has to appear at once and then cost nothing while the servers
// and the browser start beside it. The GTK splash spends about a quarter of a
// second of processor time loading and starting GTK (themes, fonts, image
// loaders) to show one picture, and on a machine with few cores that time is
// taken from the start-up it decorates. This one needs libX11 and RandR only
// and hands the picture to the X server as the window's background, so the
// server repaints it without the process doing anything. The window is the
// GTK splash's: undecorated, above the others, without a taskbar entry, the
// picture's size, centred on the primary monitor, with the wait cursor.
#pragma once

#include <string>

namespace sitebox::forms {

// Shows the picture of an image file's bytes and waits until the process is
// ended (or the display goes, which ends it). Returns false at once when the
// X display cannot be used or draws colours in a way this window does not
// know (not true colour), so that the caller can use the GTK splash instead.
bool RunX11Splash(const std::string& imageBytes);

}  // namespace sitebox::forms
