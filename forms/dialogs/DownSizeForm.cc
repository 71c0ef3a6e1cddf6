/*
 * Lets the user choose installed components with check boxes and hands the choice back as an array
 * of flags; it deletes nothing itself. One index ties everything together: entry i of the
 * component table, of kBoxPlaces, of boxes_ and of the Ticked() result all mean the same
 * component. ShowModal has FormShow enable the boxes whose markers exist, each toggle re-evaluates
 * the OK button, and OK closes the dialog only after a confirmation. The caller reads Ticked()
 * after a true result, while the form still exists.
 */
#include "DownSizeForm.h"

#include "KelClass.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

constexpr int kClientWidth = 241;
constexpr int kClientHeight = 442;
constexpr int kBoxLeft = 20;
constexpr int kBoxHeight = 17;

// The four framed groups: databases, loaders, extensions, database manager.
struct Bevel {
  int left, top, width, height;
};
constexpr Bevel kBevels[] = {
    {8, 8, 225, 58},
    {8, 72, 225, 58},
    {8, 136, 225, 226},
    {8, 368, 225, 35},
};

// Each component's check box, in the component table's position order: its
// top and width (left kBoxLeft, height kBoxHeight). phpMyAdmin's box sits in
// the last group although its position comes before OpenSSL's.
struct BoxPlace {
  int top, width;
};
// Tops advance by 21 pixels within a group. Entry 12, at 377, falls in the last frame (368 to
// 403), and entry 13 returns to 315 in the third. The array size is fixed, so a missing entry
// would still compile and leave a box with zero top and width; keep the order and count in step
// with the component table.
constexpr BoxPlace kBoxPlaces[kDownSizeComponents] = {
    {19, 89},  {40, 87},  {83, 128}, {104, 153}, {147, 70},  {168, 190}, {189, 81}, {210, 80},
    {231, 89}, {252, 91}, {273, 93}, {294, 113}, {377, 117}, {315, 99},  {336, 87},
};

}  // namespace

// An empty argument selects the executable's folder. The emptiness test runs before the move, so
// the string is still intact when it is examined.
TfrmDownSize::TfrmDownSize(std::string programDir)
    : programDir_(programDir.empty() ? TKel::GetExePath() : std::move(programDir)) {
  GtkWidget* fixed = nullptr;
  dialog_ = NewFixedDialog("Down Size", kClientWidth, kClientHeight, &fixed);

  for (const Bevel& b : kBevels) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    SetFixedSize(frame, b.width, b.height);
    PutFixed(fixed, frame, b.left, b.top);
  }

  const auto& table = DownSizeComponents();
  // The index also addresses kBoxPlaces and boxes_, so the table must not hold more than
  // kDownSizeComponents entries.
  for (std::size_t i = 0; i < table.size(); ++i) {
    GtkWidget* box = gtk_check_button_new_with_label(table[i].caption);
    gtk_widget_set_name(box, table[i].control);
    SetFixedSize(box, kBoxPlaces[i].width, kBoxHeight);
    gtk_widget_set_can_focus(box, FALSE);  // not tab stops
    PutFixed(fixed, box, kBoxLeft, kBoxPlaces[i].top);
    g_signal_connect_swapped(
        box, "toggled", G_CALLBACK(Guard<[](TfrmDownSize* self) { self->CheckBoxClick(); }>), this);
    boxes_[i] = box;
  }

  btnOK_ = gtk_button_new_with_label("OK");
  btnCancel_ = gtk_button_new_with_label("Cancel");
  gtk_widget_set_name(btnOK_, "btnOK");
  gtk_widget_set_name(btnCancel_, "btnCancel");
  for (GtkWidget* b : {btnOK_, btnCancel_}) {
    SetFixedSize(b, 74, 23);
    gtk_widget_set_can_focus(b, FALSE);  // not tab stops
  }
  PutFixed(fixed, btnOK_, 44, 411);
  PutFixed(fixed, btnCancel_, 124, 411);
  g_signal_connect_swapped(btnOK_, "clicked",
                           G_CALLBACK(Guard<[](TfrmDownSize* self) { self->btnOKClick(); }>), this);
  g_signal_connect_swapped(btnCancel_, "clicked",
                           G_CALLBACK(Guard<[](TfrmDownSize* self) { self->btnCancelClick(); }>),
                           this);
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog_)));
}

TfrmDownSize::~TfrmDownSize() {
  gtk_widget_destroy(dialog_);
}

void TfrmDownSize::FormShow() {
  // A box is offered exactly while its component's marker is there; the
  // dialog is made anew for each use, so every box starts unticked.
  std::string offered;
  const auto& table = DownSizeComponents();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The marker path is appended directly, which relies on the folder's trailing slash.
    const std::string marker = programDir_ + DownSizeMarkerPath(table[i]);
    const bool present = table[i].markerKind == DownSizeItem::Kind::kFolder
                             ? TKel::DirectoryExists(marker)
                             : TKel::FileExists(marker);
    // A greyed box cannot be ticked by the user, so an absent component stays false in Ticked().
    gtk_widget_set_sensitive(boxes_[i], present);
    // The comma goes in front of each name but the first, so two present components give two names
    // with one comma between them and none gives an empty string.
    if (present) offered += std::string(offered.empty() ? "" : ",") + table[i].control;
  }
  // Nothing is ticked yet, so there is nothing to confirm; CheckBoxClick enables the button later.
  gtk_widget_set_sensitive(btnOK_, FALSE);
  Trace("downsize-offered", offered);
}

// Looks at every box instead of just the one toggled, so unticking the last ticked box disables OK
// again.
void TfrmDownSize::CheckBoxClick() {
  bool any = false;
  for (GtkWidget* box : boxes_) any |= gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box));
  gtk_widget_set_sensitive(btnOK_, any);
}

void TfrmDownSize::btnOKClick() {
  // "No" leaves the dialog open for another choice.
  if (MsgBox("Are you sure you want to do this?", MB_YESNO | MB_ICONQUESTION) == IDYES) {
    gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
  }
}

void TfrmDownSize::btnCancelClick() {
  gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
}

bool TfrmDownSize::ShowModal() {
  FormShow();
  Trace("downsize-shown");
  return RunModal(GTK_DIALOG(dialog_)) == GTK_RESPONSE_OK;
}

// The flags come straight from the widgets, which live until the destructor. Cancelling does not
// clear the ticks, so check the result of ShowModal before acting on them.
std::array<bool, kDownSizeComponents> TfrmDownSize::Ticked() const {
  std::array<bool, kDownSizeComponents> ticked{};
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    ticked[i] = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(boxes_[i]));
  }
  return ticked;
}

}  // namespace sitebox::forms
