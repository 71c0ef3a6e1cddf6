// TfrmSplash: the start-up picture. An undecorated window above the others,
// without a taskbar entry, exactly the image's size, in the middle of the
// primary screen. It lives in a process of its own that the launcher ends.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace sitebox::forms {

// The picture of an image file's bytes, chosen by SniffImage and decoded by
// the bitmap decoder, libjpeg or libpng; null when none of them takes it.
GdkPixbuf* DecodeSplashImage(const std::string& bytes);

class TfrmSplash {
 public:
  explicit TfrmSplash(const std::string& imageBytes);
  ~TfrmSplash();
  TfrmSplash(const TfrmSplash&) = delete;
  TfrmSplash& operator=(const TfrmSplash&) = delete;
  void Show();
  bool Shown() const { return shown_; }
  GtkWindow* Window() const { return GTK_WINDOW(window_); }

 private:
  GtkWidget* window_ = nullptr;
  GdkPixbuf* picture_ = nullptr;
  bool shown_ = false;
};

}  // namespace sitebox::forms
