// TfrmOffice: "连接其他设备…", the serving PC's dialog for the office's other
// devices: the addresses to type on them, a one-time pairing code valid ten
// minutes, the certificate's fingerprint to compare with what the device
// shows, and the paired devices (name, address, last seen), each with a
// button that removes it. The office itself is stack/office.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace sitebox {
class OfficeService;
}

namespace sitebox::forms {

class TfrmOffice {
 public:
  explicit TfrmOffice(OfficeService& office);
  ~TfrmOffice();
  TfrmOffice(const TfrmOffice&) = delete;
  TfrmOffice& operator=(const TfrmOffice&) = delete;

  // Shows the dialog modally until 关闭 or its close button; a code is made
  // as it opens.
  void ShowModal();
  GtkWidget* Dialog() const { return dialog_; }

  // What the tests look at and press.
  std::string CodeText() const;
  // The remove buttons of the devices' rows, in the list's order, and the
  // ids they remove.
  std::vector<std::pair<std::string, GtkWidget*>> RemoveButtons() const { return removes_; }
  // Reads the devices again (the dialog does it every two seconds).
  void Refresh();
  // Makes a new code and shows it.
  void NewCode();

 private:
  static void OnRemove(GtkButton* button, gpointer self);
  static gboolean OnTick(gpointer self);
  static gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer self);
  void TraceRemoveButtons();

  OfficeService& office_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* lblCode_ = nullptr;
  GtkWidget* lblExpiry_ = nullptr;
  GtkWidget* lstDevices_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> removes_;
  std::string shown_;  // what the list shows, to redraw only on a change
  bool filled_ = false;
  guint timer_ = 0;
};

// The question when the serving window is closed while devices were seen in
// the last minutes: true when the user keeps serving from the tray.
bool AskKeepServing(OfficeService& office);

}  // namespace sitebox::forms
