// TTrayIconMan: the product's icon in the desktop's tray.
//
// It is a status icon embedded in the tray host (XEmbed). A left click calls
// the owner's handler once per double-click time + 55 ms (TrayClickFilter),
// a right click pops up the owner's menu, and the icon comes back by itself
// when a new tray host takes over. The owner creates it only while a tray
// host exists.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tray_click.h"

namespace sitebox::forms {

class TTrayIconMan {
 public:
  // The clock is a 32-bit millisecond counter; tests give their own.
  using Clock = std::function<std::uint32_t()>;
  explicit TTrayIconMan(Clock clock = {});
  ~TTrayIconMan();
  TTrayIconMan(const TTrayIconMan&) = delete;
  TTrayIconMan& operator=(const TTrayIconMan&) = delete;

  // Nothing when already installed. `focusWindow` is brought forward by a
  // held-back click and before the menu shows.
  void AddIcon(GdkPixbuf* icon, const std::string& tip, std::function<void()> onClick,
               GtkMenu* popupMenu, GtkWindow* focusWindow);
  // Clicks do nothing while not active; the icon stays.
  void SetMouseActive(bool enabled);
  void Remove();
  bool Installed() const { return icon_ != nullptr; }
  bool Embedded() const;
  // Where the icon is on the screen, for tests that click it.
  bool Geometry(GdkRectangle* area) const;
  // The picture and the tip the icon was given, for tests; null and empty
  // while not installed.
  GdkPixbuf* Picture() const;
  std::string Tip() const;
  bool MouseActive() const { return mouseActive_; }

  // What a left button release does; public so that tests reach it with
  // their own clock as well as through a real click.
  void LeftClick();
  void RightClick(guint button, guint32 time);

 private:
  static gboolean OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  std::uint32_t Now() const;

  Clock clock_;
  TrayClickFilter filter_;
  GtkStatusIcon* icon_ = nullptr;
  std::function<void()> onClick_;
  GtkMenu* menu_ = nullptr;
  GtkWindow* focus_ = nullptr;
  bool mouseActive_ = true;
};

}  // namespace sitebox::forms
