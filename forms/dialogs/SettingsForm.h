// TfrmSettings: where the web server listens (loopback only or every
// interface) and its first port; edits Config.ini's `ip` and `port`.
#pragma once

#include <gtk/gtk.h>

#include "server_stack.h"

namespace sitebox::forms {

class TfrmSettings {
 public:
  explicit TfrmSettings(ServerStack& stack);
  ~TfrmSettings();
  TfrmSettings(const TfrmSettings&) = delete;
  TfrmSettings& operator=(const TfrmSettings&) = delete;

  // True when OK stored values that differ from those shown at the start.
  bool ShowModal();
  GtkWidget* Dialog() const { return dialog_; }

 private:
  void FormShow();
  bool btnOKClick();

  ServerStack& stack_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* cboIP = nullptr;
  GtkWidget* SpinEdit1 = nullptr;
  int shownItem_ = 0;
  int shownPort_ = 0;
};

}  // namespace sitebox::forms
