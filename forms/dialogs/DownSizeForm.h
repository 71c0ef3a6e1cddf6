// TfrmDownSize: the user ticks the server components to delete. A box is
// offered only while its component is present; OK asks for confirmation.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>

#include "downsize.h"

namespace sitebox::forms {

class TfrmDownSize {
 public:
  // `programDir` is the folder the components are looked for in, with a
  // trailing '/' (the program folder unless a test says otherwise).
  explicit TfrmDownSize(std::string programDir = "");
  ~TfrmDownSize();
  TfrmDownSize(const TfrmDownSize&) = delete;
  TfrmDownSize& operator=(const TfrmDownSize&) = delete;

  // True when the dialog closed with OK (the user confirmed).
  bool ShowModal();
  // The boxes in position order, ticked or not; read after the dialog closed.
  std::array<bool, kDownSizeComponents> Ticked() const;

  // The handlers and controls, for the window tests.
  void FormShow();
  void CheckBoxClick();
  void btnOKClick();
  void btnCancelClick();
  GtkWidget* Dialog() const { return dialog_; }
  GtkWidget* CheckBox(std::size_t index) const { return boxes_[index]; }
  GtkWidget* btnOK() const { return btnOK_; }
  GtkWidget* btnCancel() const { return btnCancel_; }

 private:
  std::string programDir_;
  GtkWidget* dialog_ = nullptr;
  std::array<GtkWidget*, kDownSizeComponents> boxes_{};
  GtkWidget* btnOK_ = nullptr;
  GtkWidget* btnCancel_ = nullptr;
};

}  // namespace sitebox::forms
