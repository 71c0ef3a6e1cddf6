#include "BrandForm.h"

#include "KelClass.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"

namespace sitebox::forms {

namespace {

constexpr int kClientWidth = 573;
constexpr int kClientHeight = 477;

// The dialog's controls keep the sizes they were laid out with: the theme's
// generous padding would make a 21-pixel edit box 34 pixels high.
void InstallCompactStyle() {
  // The provider goes on the whole screen, so one installation serves every later dialog of this
  // class. Its selectors all require the sitebox-compact class, which keeps windows without that
  // class unaffected.
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      ".sitebox-compact entry, .sitebox-compact spinbutton, .sitebox-compact button,"
      " .sitebox-compact combobox button { min-height: 0; min-width: 0;"
      " padding-top: 0; padding-bottom: 0; }\n"
      ".sitebox-compact entry { padding-left: 3px; padding-right: 3px; }\n"
      ".sitebox-compact spinbutton entry { min-width: 0; }\n"
      ".sitebox-compact spinbutton button { padding-left: 2px; padding-right: 2px; }\n"
      ".sitebox-compact button { padding-left: 4px; padding-right: 4px; }\n"
      ".sitebox-compact combobox button { padding-left: 3px; padding-right: 3px; }\n"
      // The labels' places were made for Tahoma; where it is missing, a
      // narrow face keeps each label clear of its box.
      "dialog.sitebox-compact label { font-family: Tahoma, 'Liberation Sans', Arial,"
      " 'DejaVu Sans Condensed', sans-serif; }\n",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so dropping ours here does not unload the
  // style.
  g_object_unref(css);
}

GtkWidget* Combo(std::initializer_list<const char*> items) {
  GtkWidget* combo = gtk_combo_box_text_new();  // a drop-down list: no typing
  for (const char* item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item);
  return combo;
}

GtkWidget* Edit() {
  GtkWidget* entry = gtk_entry_new();
  // Entering a box does not select its text (a path is usually amended, not
  // replaced). The desktop-wide setting is not ours to change, so the
  // selection that focusing made is dropped again, the caret at the start.
  g_signal_connect_after(
      entry, "grab-focus",
      G_CALLBACK(
          Guard<[](GtkWidget* self) { gtk_editable_select_region(GTK_EDITABLE(self), 0, 0); }>),
      nullptr);
  return entry;
}

std::string Text(GtkWidget* entry) {
  return gtk_entry_get_text(GTK_ENTRY(entry));
}

// Maps a Y/N list to 0 for its first item and 1 for anything else. GTK reports -1 when nothing is
// selected, so that case also reads as the N item and never reaches the rules as a negative index.
int Item(GtkWidget* combo) {
  return gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) == 0 ? 0 : 1;
}

}  // namespace

TfrmBrand::TfrmBrand(std::string programDir) : programDir_(std::move(programDir)) {
  InstallCompactStyle();
  dialog_ = NewFixedDialog("Rebrand", kClientWidth, kClientHeight, &fixed_);
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog_), "sitebox-compact");
  if (MainWindow() != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog_), MainWindow());
    gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER_ON_PARENT);
  }

  // Four framed groups: rows 1 to 7, rows 8 and 9, row 10, the updates.
  const struct {
    const char* name;
    int top, height;
  } bevels[] = {{"bvlApp", 8, 221},
                {"bvlSrcDir", 235, 74},
                {"bvlOutputDir", 315, 45},
                {"bvlUpdate", 366, 74}};
  for (const auto& b : bevels) {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    Place(frame, b.name, 8, b.top, 556, b.height);
  }

  auto label = [&](const char* name, const char* text, int left, int top) {
    return Place(gtk_label_new(text), name, left, top, -1, -1);
  };
  auto button = [&](const char* name, const char* text, int left, int top,
                    void (TfrmBrand::*handler)()) {
    GtkWidget* b = Place(gtk_button_new_with_label(text), name, left, top, 74, 23);
    gtk_widget_set_can_focus(b, FALSE);  // buttons are not tab stops
    auto* method = new (void(TfrmBrand::*)())(handler);
    g_object_set_data_full(
        G_OBJECT(b), "sitebox-method", method,
        +[](gpointer p) { delete static_cast<void (TfrmBrand::**)()>(p); });
    g_signal_connect(b, "clicked", G_CALLBACK(Guard<[](GtkButton* self, gpointer form) {
                       auto* m = static_cast<void (TfrmBrand::**)()>(
                           g_object_get_data(G_OBJECT(self), "sitebox-method"));
                       (static_cast<TfrmBrand*>(form)->**m)();
                     }>),
                     this);
    return b;
  };

  // Row 1 to 3: splash image, product name, icon.
  label("Label1", "Splash screen (optional):", 53, 25);
  edtImage = Place(Edit(), "edtImage", 179, 20, 294, 22);
  button("btnSelectImage", "Browse...", 478, 20, &TfrmBrand::btnSelectImageClick);
  label("lblAppTitle", "Product name (optional):", 53, 53);
  edtTitle = Place(Edit(), "edtTitle", 179, 49, 373, 21);
  label("lblAppIcon", "Product icon (optional):", 60, 82);
  edtIcon = Place(Edit(), "edtIcon", 179, 78, 294, 21);
  button("btnSelectIcon", "Browse...", 478, 77, &TfrmBrand::btnSelectIconClick);

  // Rows 4 to 7: the window's parts, the address and port, the CD copy.
  label("lblToolbar", "Toolbar/Statusbar (optional):", 32, 112);
  cboToolbar = Place(Combo({"Show Toolbar & Addressbar (Y)", "Show Toolbar & Addressbar (N)"}),
                     "cboToolbar", 179, 108, 183, 21);
  cboStatusbar =
      Place(Combo({"Show Statusbar (Y)", "Show Statusbar (N)"}), "cboStatusbar", 369, 108, 183, 21);
  label("lblTrayIcon", "Tray icon/Full screen (optional):", 20, 141);
  cboTrayIcon =
      Place(Combo({"Show Tray Icon (Y)", "Show Tray Icon (N)"}), "cboTrayIcon", 179, 137, 183, 21);
  cboFullScreen =
      Place(Combo({"Full Screen (Y)", "Full Screen (N)"}), "cboFullScreen", 369, 137, 183, 21);
  label("lblIP", "IP address/Port (optional):", 44, 170);
  cboIP = Place(Combo({"127.0.0.1 - LOOPBACK (Y)", "127.0.0.1 - LOOPBACK (N)"}), "cboIP", 179, 166,
                183, 21);
  SpinEdit1 = gtk_spin_button_new_with_range(1, 65535, 1);
  // Any text may be typed; leaving the field applies the port rules.
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(SpinEdit1), FALSE);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(SpinEdit1), 1);
  gtk_entry_set_width_chars(GTK_ENTRY(SpinEdit1), 1);
  Place(SpinEdit1, "SpinEdit1", 369, 165, 183, 22);
  // Connected, so it runs before the spin button's own handling of the
  // focus leaving, which would read an empty text as the minimum.
  g_signal_connect_swapped(SpinEdit1, "focus-out-event",
                           G_CALLBACK(Guard<[](TfrmBrand* self, GdkEvent*) -> gboolean {
                             self->SpinEdit1Exit();
                             return FALSE;
                           }>),
                           this);
  label("Label6", "Copy files to HD (optional):", 42, 200);
  cboCopyFiles =
      Place(Combo({"Copy site files from CD to hard disk on startup so PHP can write files (Y)",
                   "Copy site files from CD to hard disk on startup so PHP can write files (N)"}),
            "cboCopyFiles", 179, 196, 183, 21);
  // Beside it, the copy's part in an office (Config.ini's officerole).
  cboOfficeRole =
      Place(Combo({"Office: ask at first start (all addresses)", "Office: this PC serves (server)",
                   "Office: use another PC's site (client)"}),
            "cboOfficeRole", 369, 196, 183, 21);

  // Rows 8 to 10: the folders.
  Label2 = label("Label2", "Website directory (optional):", 34, 250);
  edtSrcDir = Place(Edit(), "edtSrcDir", 179, 246, 294, 21);
  btnSelectSrcDir =
      button("btnSelectSrcDir", "Browse...", 478, 245, &TfrmBrand::btnSelectSrcDirClick);
  Label4 = label("Label4", "Database directory (optional):", 27, 280);
  edtDataDir = Place(Edit(), "edtDataDir", 179, 276, 294, 21);
  Button1 = button("Button1", "Browse...", 478, 275, &TfrmBrand::Button1Click);
  label("Label3", "Output directory (optional):", 39, 331);
  edtOutputDir = Place(Edit(), "edtOutputDir", 179, 327, 294, 21);
  button("btnSelectOutputDir", "Browse...", 478, 326, &TfrmBrand::btnSelectOutputDirClick);

  // The copy's updates: its version, its feed's address, the author's public
  // key (Config.ini's version, updatefeed and updatekey).
  label("lblVersion", "Version/Update feed (optional):", 16, 381);
  edtVersion = Edit();
  // A short box: a version is a few digits, and the entry's own natural
  // width would run into the feed's box.
  gtk_entry_set_width_chars(GTK_ENTRY(edtVersion), 1);
  Place(edtVersion, "edtVersion", 179, 377, 70, 21);
  edtUpdateFeed = Place(Edit(), "edtUpdateFeed", 254, 377, 298, 21);
  label("lblUpdateKey", "Update public key (optional):", 30, 410);
  edtUpdateKey = Place(Edit(), "edtUpdateKey", 179, 406, 373, 21);

  // Row 11.
  label("Label5", "NOTE: Click GO! button to immediately get rebranded software. (Y=Yes, N=No)", 8,
        449);
  button("btnOK", "Go!", 410, 444, &TfrmBrand::btnOKClick);
  button("btnCancel", "Cancel", 490, 444, &TfrmBrand::btnCancelClick);

  // A long item is cut in its box rather than widening it (and with it the
  // dialog); the open list shows it whole.
  for (GtkWidget* combo :
       {cboToolbar, cboStatusbar, cboTrayIcon, cboFullScreen, cboIP, cboCopyFiles, cboOfficeRole}) {
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList* c = cells; c != nullptr; c = c->next) {
      g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1, nullptr);
    }
    g_list_free(cells);
  }
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog_)));
}

TfrmBrand::~TfrmBrand() {
  // GTK keeps a top-level window alive until it is destroyed explicitly. Destroying it takes the
  // child widgets along, so their signals, which carry a raw pointer to this form, cannot fire
  // afterwards. Pointers obtained from Dialog() or Control() end here too.
  gtk_widget_destroy(dialog_);
}

GtkWidget* TfrmBrand::Place(GtkWidget* w, const char* name, int left, int top, int width,
                            int height) {
  gtk_widget_set_name(w, name);
  SetFixedSize(w, width, height);
  PutFixed(fixed_, w, left, top);
  return w;
}

// Searches only the direct children of fixed_, which is where Place puts everything. An unknown
// name gives null, and the search does not stop at a match, so with duplicate names the last child
// in the list would win.
GtkWidget* TfrmBrand::Control(const std::string& name) const {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed_));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (name == gtk_widget_get_name(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  g_list_free(children);
  return found;
}

PathProbe TfrmBrand::Probe() const {
  // The callback captures a copy of the folder instead of this, so the returned probe does not
  // depend on the form's lifetime. An absolute path is used as it is, "www" becomes the program
  // folder followed by "www", and an empty path stands for the program folder itself.
  const std::string dir = programDir_;
  return {[dir](const std::string& p) {
            // ResolvePath also makes the program's folder the current one
            // again, undoing what a file chooser may have changed.
            return TKel::ResolvePath(!p.empty() && p.front() == '/' ? p : dir + p);
          },
          [](const std::string& p) { return TKel::FileExists(p); },
          [](const std::string& p) { return TKel::DirectoryExists(p); }};
}

// Each field descriptor holds pointers to members of BrandControls: a text field has f.text set,
// the others use f.item. The order of the tests matters, since f.item is read only once f.text is
// known to be null.
void TfrmBrand::FormShow() {
  const BrandControls c = ShowBrandValues(Values, programDir_, Probe());
  for (const BrandField& f : BrandFields()) {
    GtkWidget* w = FieldControl(f.key);
    if (f.text != nullptr) {
      gtk_entry_set_text(GTK_ENTRY(w), (c.*f.text).c_str());
    } else if (f.kind == BrandFieldKind::kPort) {
      // The shown port becomes the fallback for an emptied field, so this has to happen before the
      // user can leave the field.
      portLast_ = c.*f.item;
      gtk_entry_set_text(GTK_ENTRY(w), std::to_string(portLast_).c_str());
    } else {
      gtk_combo_box_set_active(GTK_COMBO_BOX(w), c.*f.item);
    }
  }
  for (GtkWidget* w : {Label4, edtDataDir, Button1}) gtk_widget_set_sensitive(w, c.dataRowEnabled);
  for (GtkWidget* w : {Label2, edtSrcDir, btnSelectSrcDir}) {
    gtk_widget_set_sensitive(w, c.srcRowEnabled);
  }
}

bool TfrmBrand::ShowModal() {
  // Filling on every call means that edits left behind by a cancelled run do not reappear; the
  // controls start from Values again.
  FormShow();
  gtk_widget_grab_focus(edtImage);
  // Any other way of closing, such as the window's close button, gives a different response and
  // counts as cancelled.
  return RunModal(GTK_DIALOG(dialog_)) == GTK_RESPONSE_OK;
}

GtkWidget* TfrmBrand::FieldControl(std::string_view key) const {
  const std::pair<std::string_view, GtkWidget*> controls[] = {{"splashfilename", edtImage},
                                                              {"title", edtTitle},
                                                              {"iconfile", edtIcon},
                                                              {"toolbar", cboToolbar},
                                                              {"statusbar", cboStatusbar},
                                                              {"trayicon", cboTrayIcon},
                                                              {"fullscreen", cboFullScreen},
                                                              {"ip", cboIP},
                                                              {"port", SpinEdit1},
                                                              {"datadir", edtDataDir},
                                                              {"srcdir", edtSrcDir},
                                                              {"outputdir", edtOutputDir},
                                                              {"copyfilestoharddisk", cboCopyFiles},
                                                              {"version", edtVersion},
                                                              {"updatefeed", edtUpdateFeed},
                                                              {"updatekey", edtUpdateKey},
                                                              {"officerole", cboOfficeRole}};
  for (const auto& [name, control] : controls) {
    if (name == key) return control;
  }
  throw Exception("The Rebrand dialog has no control for \"" + std::string(key) + "\"");
}

// The reverse of FormShow, using the same descriptors. It reads the port through the exit rules
// but does not store it in portLast_, so reading does not change the form's state.
BrandControls TfrmBrand::ReadControls() {
  BrandControls c;
  for (const BrandField& f : BrandFields()) {
    GtkWidget* w = FieldControl(f.key);
    if (f.text != nullptr) {
      c.*f.text = Text(w);
    } else if (f.kind == BrandFieldKind::kPort) {
      c.*f.item = PortFieldOnExit(Text(w), portLast_);
    } else {
      c.*f.item = Item(w);
    }
  }
  return c;
}

// The name serves as both input and output: it goes in as the starting point and comes back as the
// choice. The edit box is written only after a choice, so cancelling the chooser keeps the old
// text.
void TfrmBrand::BrowseFileInto(GtkWidget* edit, bool image) {
  std::string name = BrowseStartFile(Text(edit), Probe());
  const bool chosen =
      image ? BrowseForFileFiltered(name, "*.bmp;*.jpg;*.jpeg;*.png", "*.bmp;*.jpg;*.jpeg;*.png")
            : BrowseForFile(name, ".ico");
  if (chosen) gtk_entry_set_text(GTK_ENTRY(edit), name.c_str());
}

void TfrmBrand::BrowseFolderInto(GtkWidget* edit, const std::string& rowDefault) {
  std::string folder = BrowseStartFolder(Text(edit), rowDefault, Probe());
  // 17: file-system folders only, with a field to type a path in.
  if (BrowseForFolder(folder, "Select a directory:", 17) && TKel::DirectoryExists(folder)) {
    gtk_entry_set_text(GTK_ENTRY(edit), folder.c_str());
  }
}

void TfrmBrand::btnSelectImageClick() {
  BrowseFileInto(edtImage, true);
}

void TfrmBrand::btnSelectIconClick() {
  BrowseFileInto(edtIcon, false);
}

void TfrmBrand::btnSelectSrcDirClick() {
  // Plain concatenation is enough because programDir_ ends with a slash.
  BrowseFolderInto(edtSrcDir, programDir_ + "www");
}

void TfrmBrand::Button1Click() {
  BrowseFolderInto(edtDataDir, programDir_ + "data/mysql");
}

void TfrmBrand::btnSelectOutputDirClick() {
  BrowseFolderInto(edtOutputDir, TKel::GetDesktopDir());
}

// Takes the text rather than the spin value, because the value may lag behind what was typed. If
// 80 was shown and the user backspaces it away, portLast_ is still 80 and comes back. Text and
// value are then both set so that they agree.
void TfrmBrand::SpinEdit1Exit() {
  const int port = PortFieldOnExit(Text(SpinEdit1), portLast_);
  portLast_ = port;
  gtk_entry_set_text(GTK_ENTRY(SpinEdit1), std::to_string(port).c_str());
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(SpinEdit1), port);
}

// The buttons cannot take the focus, so clicking this one does not make the port field lose it and
// its exit handler has not necessarily run.
void TfrmBrand::btnOKClick() {
  // The port field may still hold the focus with a half-typed text.
  SpinEdit1Exit();
  // Values must be replaced before the response ends the modal run, since the caller reads them
  // once ShowModal returns. If reading the controls throws, neither the assignment nor the
  // response happens.
  Values = TakeBrandValues(Values, ReadControls(), Probe());
  gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_OK);
}

void TfrmBrand::btnCancelClick() {
  gtk_dialog_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
}

}  // namespace sitebox::forms
