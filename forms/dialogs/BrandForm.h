// TfrmBrand: the Rebrand dialog, a plain editor of the sixteen values of a
// rebranded product. It reads and writes no file: the rebrand command gives
// it the values, shows it, and takes them back after Go!.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "brand_rules.h"

namespace sitebox::forms {

class TfrmBrand {
 public:
  // `programDir` (with a trailing '/') is where relative paths and the
  // default folders of the rows lie.
  explicit TfrmBrand(std::string programDir);
  ~TfrmBrand();
  TfrmBrand(const TfrmBrand&) = delete;
  TfrmBrand& operator=(const TfrmBrand&) = delete;

  BrandValues Values;

  // Shows the dialog modally; true when it was closed with Go!.
  bool ShowModal();
  GtkWidget* Dialog() const { return dialog_; }
  // A control by its name (edtTitle, cboIP, btnOK ...), for tests.
  GtkWidget* Control(const std::string& name) const;

  // The handlers, reachable as a click or the focus leaving would reach them.
  void btnSelectImageClick();
  void btnSelectIconClick();
  void btnSelectSrcDirClick();
  void Button1Click();
  void btnSelectOutputDirClick();
  void SpinEdit1Exit();
  void btnOKClick();
  void btnCancelClick();

 private:
  void FormShow();
  PathProbe Probe() const;
  BrandControls ReadControls();
  // The control that shows the value with this Brand.ini key.
  GtkWidget* FieldControl(std::string_view key) const;
  void BrowseFolderInto(GtkWidget* edit, const std::string& rowDefault);
  void BrowseFileInto(GtkWidget* edit, bool image);
  GtkWidget* Place(GtkWidget* w, const char* name, int left, int top, int width, int height);

  std::string programDir_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* edtImage = nullptr;
  GtkWidget* edtTitle = nullptr;
  GtkWidget* edtIcon = nullptr;
  GtkWidget* cboToolbar = nullptr;
  GtkWidget* cboStatusbar = nullptr;
  GtkWidget* cboTrayIcon = nullptr;
  GtkWidget* cboFullScreen = nullptr;
  GtkWidget* cboIP = nullptr;
  GtkWidget* SpinEdit1 = nullptr;
  GtkWidget* cboCopyFiles = nullptr;
  GtkWidget* Label2 = nullptr;
  GtkWidget* edtSrcDir = nullptr;
  GtkWidget* btnSelectSrcDir = nullptr;
  GtkWidget* Label4 = nullptr;
  GtkWidget* edtDataDir = nullptr;
  GtkWidget* Button1 = nullptr;
  GtkWidget* edtOutputDir = nullptr;
  GtkWidget* edtVersion = nullptr;
  GtkWidget* edtUpdateFeed = nullptr;
  GtkWidget* edtUpdateKey = nullptr;
  GtkWidget* cboOfficeRole = nullptr;
  // The port field's number when it was shown or last left, which leaving
  // the field empty brings back. Not a text it passed through while being
  // edited: backspacing "80" away goes through "8".
  int portLast_ = 0;
};

}  // namespace sitebox::forms
