// TfrmAbout: the About box of the tray menu: the product's title, its
// version (Config.ini's), the notice, the folder of the product's logs in the
// user's data (PHP's errors, the jobs' runs), which a click opens, and where
// updates are configured a button that checks for a newer version.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace sitebox::forms {

class TfrmAbout {
 public:
  // `checkForUpdates`, when given, runs after the box has closed with its
  // "检查更新" button; without it the box has no such button.
  // `logFolder`: where the logs are; empty leaves its line out.
  TfrmAbout(std::string title, std::string version, std::string year,
            std::function<void()> checkForUpdates = {}, std::string logFolder = {});
  ~TfrmAbout();
  TfrmAbout(const TfrmAbout&) = delete;
  TfrmAbout& operator=(const TfrmAbout&) = delete;

  // Shows the box modally until OK, Enter or the close button.
  void ShowModal();
  GtkWidget* Dialog() const { return dialog_; }
  GtkWidget* CheckUpdateButton() const { return btnCheckUpdate_; }
  GtkWidget* LogFolderLabel() const { return lblLogs_; }

 private:
  void FormShow();
  static gboolean LabelMouseDown(GtkWidget*, GdkEventButton* event, gpointer label);
  static gboolean LabelMouseUp(GtkWidget*, GdkEventButton* event, gpointer label);

  std::string AboutTitle, AboutVersion, AboutYear;
  std::function<void()> checkForUpdates_;
  std::string logFolder_;
  GtkWidget* lblLogs_ = nullptr;
  GtkWidget* btnCheckUpdate_ = nullptr;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* imgIcon = nullptr;
  GtkWidget* lblTitle = nullptr;
  GtkWidget* lblVersion = nullptr;
  GtkWidget* lblCopyright = nullptr;
};

}  // namespace sitebox::forms
