/*
 * Builds the pairing dialog and runs its two steps: picking a serving PC, then sending it the
 * pairing code. An activated row, a sole found server and a typed address meet in Choose, which
 * probes the address for its certificate fingerprint; the answer reveals the second step.
 * btnPairClick sends the code along with that fingerprint, and a paired answer fills result_ and
 * ends the loop in ShowModal. address_, serverName_ and fingerprint_ carry the choice between the
 * steps, and an empty fingerprint_ means there is nothing to pair with yet.
 */
#include "office/OfficePairForm.h"

#include <cstdio>

#include "gui_dialogs.h"
#include "gui_guard.h"
#include "ini.h"
#include "shell/app_icon.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// Positive, so it cannot clash with GTK's own response ids, which are negative, and not 0, which
// is the id of the Pair button.
constexpr int kPairedResponse = 1;

// Wrapping at 56 characters keeps a long message from stretching the window, which takes its size
// from its content.
GtkWidget* Left(GtkWidget* label) {
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  return label;
}

GtkWidget* Text(std::string_view text) {
  // A string_view need not end in a zero byte, which gtk_label_new relies on, hence the
  // std::string.
  return Left(gtk_label_new(std::string(text).c_str()));
}

}  // namespace

TfrmOfficePair::TfrmOfficePair(const std::string& title, const std::string& appid,
                               GtkWindow* parent, const std::string& notice)
    : title_(title), appid_(appid) {
  using namespace office_text;
  dialog_ = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog_), (title + " - " + std::string(kPairTitle)).c_str());
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog_), parent);
  gtk_window_set_position(GTK_WINDOW(dialog_),
                          parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  // The window follows its content: the second step grows it, a long
  // message in the status line too.
  gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);
  GdkPixbuf* icon = NewAppIcon(48);
  gtk_window_set_icon(GTK_WINDOW(dialog_), icon);
  g_object_unref(icon);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(area), 16);
  gtk_box_set_spacing(GTK_BOX(area), 8);

  lblNotice = Text(notice);
  gtk_box_pack_start(GTK_BOX(area), lblNotice, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), Text(kFoundServers), FALSE, FALSE, 0);
  lstServers = gtk_list_box_new();
  gtk_widget_set_name(lstServers, "lstServers");
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(lstServers), GTK_SELECTION_SINGLE);
  lblNoServer = Text(kNoServerFound);
  gtk_widget_set_margin_start(lblNoServer, 8);
  gtk_widget_set_margin_top(lblNoServer, 6);
  gtk_widget_set_margin_bottom(lblNoServer, 6);
  // The placeholder is not an ordinary child of the list: show_all passes it by, so it is shown
  // here, and ServersChanged leaves it alone when it clears the rows.
  gtk_widget_show(lblNoServer);
  gtk_list_box_set_placeholder(GTK_LIST_BOX(lstServers), lblNoServer);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(frame), lstServers);
  gtk_box_pack_start(GTK_BOX(area), frame, FALSE, FALSE, 0);
  g_signal_connect(lstServers, "row-activated",
                   G_CALLBACK(Guard<[](GtkListBox*, GtkListBoxRow* row, gpointer data) {
                     auto* self = static_cast<TfrmOfficePair*>(data);
                     const int i = gtk_list_box_row_get_index(row);
                     const auto& servers = self->browser_->Servers();
                     // Rows stand in the order of Servers(), so a row's index is the server's
                     // index there.
                     if (i < 0 || i >= static_cast<int>(servers.size())) return;
                     self->Choose(servers[i].address, servers[i].name);
                   }>),
                   this);

  GtkWidget* typed = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(typed), Text(kTypedAddress), FALSE, FALSE, 0);
  edtAddress = gtk_entry_new();
  gtk_widget_set_name(edtAddress, "edtAddress");
  gtk_entry_set_placeholder_text(GTK_ENTRY(edtAddress), "192.168.1.10:8766");
  gtk_box_pack_start(GTK_BOX(typed), edtAddress, TRUE, TRUE, 0);
  btnConnect = gtk_button_new_with_label(std::string(kConnect).c_str());
  gtk_box_pack_start(GTK_BOX(typed), btnConnect, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), typed, FALSE, FALSE, 0);
  auto connect = Guard<[](GtkWidget*, gpointer data) {
    static_cast<TfrmOfficePair*>(data)->btnConnectClick();
  }>;
  g_signal_connect(btnConnect, "clicked", G_CALLBACK(connect), this);
  g_signal_connect(edtAddress, "activate", G_CALLBACK(connect), this);

  // The second step, once a server's certificate is known.
  pnlPair = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(pnlPair), 6);
  gtk_grid_set_column_spacing(GTK_GRID(pnlPair), 8);
  gtk_widget_set_margin_top(pnlPair, 8);
  lblServer = Text("");
  gtk_grid_attach(GTK_GRID(pnlPair), lblServer, 0, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(pnlPair), Text(kFingerprint), 0, 1, 2, 1);
  lblFingerprint = Text("");
  gtk_widget_set_name(lblFingerprint, "lblFingerprint");
  gtk_label_set_selectable(GTK_LABEL(lblFingerprint), TRUE);
  // Its two lines of sixteen pairs stay whole, as the serving PC shows them.
  gtk_label_set_line_wrap(GTK_LABEL(lblFingerprint), FALSE);
  gtk_grid_attach(GTK_GRID(pnlPair), lblFingerprint, 0, 2, 2, 1);
  gtk_grid_attach(GTK_GRID(pnlPair), Text(kCompareFingerprint), 0, 3, 2, 1);
  gtk_grid_attach(GTK_GRID(pnlPair), Text(kCode), 0, 4, 1, 1);
  edtCode = gtk_entry_new();
  gtk_widget_set_name(edtCode, "edtCode");
  gtk_widget_set_hexpand(edtCode, TRUE);
  gtk_grid_attach(GTK_GRID(pnlPair), edtCode, 1, 4, 1, 1);
  gtk_grid_attach(GTK_GRID(pnlPair), Text(kDeviceName), 0, 5, 1, 1);
  edtName = gtk_entry_new();
  gtk_widget_set_name(edtName, "edtName");
  gtk_entry_set_text(GTK_ENTRY(edtName), DefaultDeviceName(g_get_host_name()).c_str());
  gtk_grid_attach(GTK_GRID(pnlPair), edtName, 1, 5, 1, 1);
  gtk_box_pack_start(GTK_BOX(area), pnlPair, FALSE, FALSE, 0);
  auto pair =
      Guard<[](GtkWidget*, gpointer data) { static_cast<TfrmOfficePair*>(data)->btnPairClick(); }>;
  g_signal_connect(edtCode, "activate", G_CALLBACK(pair), this);
  g_signal_connect(edtName, "activate", G_CALLBACK(pair), this);

  lblStatus = Text("");
  gtk_widget_set_name(lblStatus, "lblStatus");
  gtk_box_pack_start(GTK_BOX(area), lblStatus, FALSE, FALSE, 0);

  gtk_dialog_add_button(GTK_DIALOG(dialog_), std::string(kCancel).c_str(), GTK_RESPONSE_CANCEL);
  btnPair = gtk_dialog_add_button(GTK_DIALOG(dialog_), std::string(kPair).c_str(), 0);
  gtk_widget_set_name(btnPair, "btnPair");
  // "配对" sends the code; the dialog ends only once the server has paired.
  g_signal_connect(dialog_, "response", G_CALLBACK(Guard<[](GtkDialog* d, gint id, gpointer data) {
                     // GTK runs handlers in the order they were connected, so stopping the
                     // emission for id 0 keeps the click from later handlers that would take it as
                     // the end of the dialog. Cancel and kPairedResponse pass through.
                     if (id != 0) return;
                     g_signal_stop_emission_by_name(d, "response");
                     static_cast<TfrmOfficePair*>(data)->btnPairClick();
                   }>),
                   this);
  gtk_widget_show_all(area);
  // show_all has just shown everything in the area, so what must start hidden is hidden after it.
  gtk_widget_set_visible(lblNotice, !notice.empty());
  gtk_widget_hide(pnlPair);
  gtk_widget_set_sensitive(btnPair, FALSE);
  // Started last, since ServersChanged fills widgets that must exist by then. It also reads
  // browser_, which is set in time because the browser reports from the main loop, not from its
  // constructor.
  browser_ = std::make_unique<TOfficeBrowser>(appid_, [this] { ServersChanged(); });
}

// The transfer and the browser hold callbacks that write to the widgets, so both are stopped
// before the dialog is destroyed.
TfrmOfficePair::~TfrmOfficePair() {
  transfer_.Cancel();
  browser_.reset();
  gtk_widget_destroy(dialog_);
}

std::string TfrmOfficePair::StatusText() const {
  return gtk_label_get_text(GTK_LABEL(lblStatus));
}

void TfrmOfficePair::ShowStatus(const std::string& text, bool error) {
  if (error) {
    // An error can carry text from the transfer, and an unescaped "<" or "&" in it would break the
    // markup.
    gchar* markup = g_markup_printf_escaped("<span foreground=\"#b00\">%s</span>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(lblStatus), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(GTK_LABEL(lblStatus), text.c_str());
  }
  Trace("office-pair-status", text);
}

void TfrmOfficePair::ServersChanged() {
  GList* rows = gtk_container_get_children(GTK_CONTAINER(lstServers));
  for (GList* r = rows; r != nullptr; r = r->next) gtk_widget_destroy(GTK_WIDGET(r->data));
  g_list_free(rows);
  for (const FoundServer& server : browser_->Servers()) {
    const std::string text =
        server.name + "    " + server.hostName + " (" + OfficeAddressText(server.address) + ")";
    GtkWidget* label = Left(gtk_label_new(text.c_str()));
    gtk_widget_set_margin_start(label, 8);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    // Position -1 appends, and the list box wraps the label in a row of its own. The row-activated
    // handler counts on this order.
    gtk_list_box_insert(GTK_LIST_BOX(lstServers), label, -1);
  }
  gtk_widget_show_all(lstServers);
  // The usual office has one serving PC: found, it is the one to pair
  // with, and the user only has to compare the fingerprint and type the code.
  const auto& servers = browser_->Servers();
  // chosen_ is never set back, so the automatic choice happens at most once and never overrides
  // one already made. With one server found, servers[0] is probed at once; a second one turning up
  // later just adds a row.
  if (!chosen_ && servers.size() == 1) {
    gtk_list_box_select_row(GTK_LIST_BOX(lstServers),
                            gtk_list_box_get_row_at_index(GTK_LIST_BOX(lstServers), 0));
    Choose(servers[0].address, servers[0].name);
  }
}

void TfrmOfficePair::btnConnectClick() {
  std::string why;
  const std::optional<OfficeAddress> address =
      ParseOfficeAddress(gtk_entry_get_text(GTK_ENTRY(edtAddress)), &why);
  if (!address) {
    ShowStatus(why, true);
    return;
  }
  // The typed address replaces a choice from the list, so no row stays marked. The host serves as
  // the name, since no announced name comes with a typed address.
  gtk_list_box_unselect_all(GTK_LIST_BOX(lstServers));
  Choose(*address, address->host);
}

// Returns without waiting for the server; the lambda finishes the work. Until then the dialog is
// back in its first step, so no code goes out against the previous server's fingerprint.
void TfrmOfficePair::Choose(const OfficeAddress& address, const std::string& name) {
  using namespace office_text;
  chosen_ = true;
  // Cancelled before address_ and serverName_ change, because the callbacks of an earlier probe or
  // pairing read those fields.
  transfer_.Cancel();
  address_ = address;
  serverName_ = name;
  fingerprint_.clear();
  gtk_widget_hide(pnlPair);
  gtk_widget_set_sensitive(btnPair, FALSE);
  ShowStatus(std::string(kConnecting), false);
  transfer_.Probe(address, [this](const std::string& fingerprint, const std::string& error) {
    // An empty fingerprint means the probe failed. The second step stays hidden, and the user can
    // pick or type again.
    if (fingerprint.empty()) {
      ShowStatus(std::string(kCannotConnect) + OfficeAddressText(*address_) +
                     (error.empty() ? "" : "\n" + error),
                 true);
      return;
    }
    fingerprint_ = fingerprint;
    gtk_label_set_text(GTK_LABEL(lblServer),
                       (serverName_ + " (" + OfficeAddressText(*address_) + ")").c_str());
    // The fingerprint in two lines of sixteen pairs, as the serving PC's
    // window shows it, in a fixed-width font so that the columns line up.
    const std::string shown = fingerprint.substr(0, 47) + "\n" + fingerprint.substr(48);
    gchar* markup = g_markup_printf_escaped("<tt><big>%s</big></tt>", shown.c_str());
    gtk_label_set_markup(GTK_LABEL(lblFingerprint), markup);
    g_free(markup);
    gtk_widget_show(pnlPair);
    gtk_widget_set_sensitive(btnPair, TRUE);
    gtk_widget_grab_focus(edtCode);
    ShowStatus("", false);
    Trace("office-fingerprint", fingerprint);
  });
}

void TfrmOfficePair::btnPairClick() {
  using namespace office_text;
  // Enter in the code or name field gets here without the button, so greying the button is not
  // enough.
  if (!address_ || fingerprint_.empty()) return;
  const std::string code(ini::TrimBlanks(gtk_entry_get_text(GTK_ENTRY(edtCode))));
  std::string name(ini::TrimBlanks(gtk_entry_get_text(GTK_ENTRY(edtName))));
  if (code.empty()) {
    gtk_widget_grab_focus(edtCode);
    return;
  }
  if (name.empty()) name = DefaultDeviceName(g_get_host_name());
  gtk_widget_set_sensitive(btnPair, FALSE);
  ShowStatus(std::string(kConnecting), false);
  // name is captured by value, because the answer may come after this method has returned.
  transfer_.Pair(
      *address_, fingerprint_, code, name,
      [this, name](const PairAnswer& answer, const std::string& error) {
        // Usable again whatever the answer, so a wrong code or a lost connection can be followed
        // by another try.
        gtk_widget_set_sensitive(btnPair, TRUE);
        if (!error.empty()) {
          ShowStatus(std::string(kCannotConnect) + OfficeAddressText(*address_) + "\n" + error,
                     true);
          return;
        }
        switch (answer.kind) {
          case PairAnswer::kPaired: {
            PairResult result;
            // The title and device name in the answer win; where they are empty, the chosen
            // server's name and the name sent are kept.
            result.pairing = {.address = *address_,
                              .serverName = answer.title.empty() ? serverName_ : answer.title,
                              .fingerprint = fingerprint_,
                              .deviceId = answer.id,
                              .deviceName = answer.name.empty() ? name : answer.name};
            result.key = answer.key;
            result_ = std::move(result);
            ShowStatus(std::string(kPaired), false);
            Trace("office-paired", answer.id);
            // result_ is filled before this, since ShowModal wants both this id and a result.
            gtk_dialog_response(GTK_DIALOG(dialog_), kPairedResponse);
            return;
          }
          case PairAnswer::kWrongCode:
            gtk_entry_set_text(GTK_ENTRY(edtCode), "");
            gtk_widget_grab_focus(edtCode);
            ShowStatus(std::string(kWrongCode), true);
            return;
          case PairAnswer::kLockedOut: {
            char text[256];
            // kLockedOut is the format and is given one number: a retry of 45 is shown as 45, a
            // retry of 0 or less as 60.
            std::snprintf(text, sizeof text, std::string(kLockedOut).c_str(),
                          answer.retry > 0 ? answer.retry : 60);
            ShowStatus(text, true);
            return;
          }
          case PairAnswer::kBad:
            ShowStatus(std::string(kNotAServer), true);
            return;
        }
      });
}

std::optional<PairResult> TfrmOfficePair::ShowModal() {
  Trace("office-pair-shown");
  for (;;) {
    const int answer = RunModal(GTK_DIALOG(dialog_));
    if (answer == kPairedResponse && result_) return result_;
    // Id 0 is the Pair button, which does not end the dialog, so the loop runs it again. Other
    // ids, such as Cancel, mean no pairing.
    if (answer != 0) return std::nullopt;
  }
}

}  // namespace sitebox::forms
