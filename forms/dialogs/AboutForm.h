// TfrmAbout: the About box of the tray menu.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace sitebox::forms {

class TfrmAbout {
 public:
  TfrmAbout(std::string title, std::string version, std::string year);
  ~TfrmAbout();
  TfrmAbout(const TfrmAbout&) = delete;
  TfrmAbout& operator=(const TfrmAbout&) = delete;

  // Shows the box modally until OK, Enter or the close button.
  void ShowModal();
  GtkWidget* Dialog() const { return dialog_; }

 private:
  void FormShow();
  static gboolean LabelMouseDown(GtkWidget*, GdkEventButton* event, gpointer label);
  static gboolean LabelMouseUp(GtkWidget*, GdkEventButton* event, gpointer label);

  std::string AboutTitle, AboutVersion, AboutYear;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* imgIcon = nullptr;
  GtkWidget* lblTitle = nullptr;
  GtkWidget* lblVersion = nullptr;
  GtkWidget* lblCopyright = nullptr;
};

}  // namespace sitebox::forms
