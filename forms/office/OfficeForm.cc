/*
 * Shows the office's addresses, certificate fingerprint, pairing code and paired devices in one
 * modal dialog, and asks at closing time whether to keep serving them. The constructor builds the
 * widgets and then fills them through the same two methods that the buttons and the timer call
 * later, so every change of the code or the list takes one path. The callbacks carry a bare
 * pointer to the form: the timer must be gone and the dialog destroyed before the form is. The
 * form only refers to the office service, which must outlive it.
 */
#include "office/OfficeForm.h"

#include <ctime>

#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "office_service.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// The devices seen within this many seconds count as using the site when
// the window closes.
constexpr std::int64_t kRecentlySeen = 300;

// Formats a Unix time in local time, to the minute; zero or less reads as never. NewCode cuts the
// result at a fixed byte and Refresh compares it, so both depend on this format.
std::string When(std::int64_t seconds) {
  if (seconds <= 0) return "从未";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

GtkWidget* Heading(const char* text) {
  GtkWidget* label = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// The text is taken literally, not as markup, so a device name with & or < in it needs no escaping
// here.
GtkWidget* Text(const std::string& text, bool selectable = false) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), selectable);
  return label;
}

}  // namespace

TfrmOffice::TfrmOffice(OfficeService& office) : office_(office) {
  dialog_ = gtk_dialog_new_with_buttons("连接其他设备", MainWindow(), GTK_DIALOG_MODAL, "关闭",
                                        GTK_RESPONSE_CLOSE, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog_), 560, -1);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), box, TRUE, TRUE, 0);

  gtk_box_pack_start(GTK_BOX(box), Heading("1. 在其他电脑或平板的浏览器中打开："), FALSE, FALSE, 0);
  const std::vector<std::string> addresses = office_.Addresses();
  std::string shown;
  // The line break goes before each address but the first, so two addresses give two lines with no
  // empty one at the end.
  for (const std::string& a : addresses) shown += (shown.empty() ? "" : "\n") + a;
  if (shown.empty()) shown = "（这台电脑没有连接网络）";
  GtkWidget* lblAddresses = Text(shown, true);
  // Replaces the label's plain text with the same text enlarged; the wrapping and selecting that
  // Text set up stay.
  gchar* big = g_markup_printf_escaped("<span size='x-large'>%s</span>", shown.c_str());
  gtk_label_set_markup(GTK_LABEL(lblAddresses), big);
  g_free(big);
  gtk_box_pack_start(GTK_BOX(box), lblAddresses, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box),
                     Text("浏览器会提示证书不受信任：请核对证书指纹与下面一致后再继续。"), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), Text("证书指纹（SHA-256）：\n" + office_.Fingerprint(), true),
                     FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), Heading("2. 在那台设备上输入配对码："), FALSE, FALSE, 6);
  GtkWidget* codeRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  lblCode_ = gtk_label_new("");
  gtk_label_set_selectable(GTK_LABEL(lblCode_), TRUE);
  gtk_box_pack_start(GTK_BOX(codeRow), lblCode_, FALSE, FALSE, 0);
  lblExpiry_ = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(codeRow), lblExpiry_, FALSE, FALSE, 0);
  GtkWidget* btnNew = gtk_button_new_with_label("新配对码");
  // Connected swapped, so the handler's first argument is the form and not the button; the lambda
  // takes only that one.
  g_signal_connect_swapped(
      btnNew, "clicked",
      G_CALLBACK((Guard<[](gpointer self) { static_cast<TfrmOffice*>(self)->NewCode(); }>)), this);
  gtk_box_pack_end(GTK_BOX(codeRow), btnNew, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), codeRow, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), Heading("已配对的设备"), FALSE, FALSE, 6);
  lstDevices_ = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(lstDevices_), GTK_SELECTION_NONE);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(frame), lstDevices_);
  gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), Text("移除的设备下一次访问即被拒绝，要再使用需重新配对。"),
                     FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  // The inner parentheses keep the comma between the template arguments from splitting the macro's
  // argument. FALSE lets the event go on to GTK's other handlers even after an error.
  g_signal_connect(dialog_, "map-event", G_CALLBACK((Guard<OnMapped, FALSE>)), this);
  // Both calls write into widgets made above, so they come last. The code is made here and not in
  // ShowModal: showing the same object twice shows the same code.
  NewCode();
  Refresh();
}

TfrmOffice::~TfrmOffice() {
  // ShowModal resets the id when it ends normally. One still set here belongs to a running timer
  // that would call into the destroyed form.
  if (timer_ != 0) g_source_remove(timer_);
  gtk_widget_destroy(dialog_);
}

void TfrmOffice::NewCode() {
  const std::string code = office_.NewCode();
  // The space after the third character is for reading only: 123456 shows as 123 456. A code
  // shorter than three characters would make substr throw.
  gchar* markup = g_markup_printf_escaped(
      "<span size='xx-large' weight='bold' font_family='monospace'>%s %s</span>",
      code.substr(0, 3).c_str(), code.substr(3).c_str());
  gtk_label_set_markup(GTK_LABEL(lblCode_), markup);
  g_free(markup);
  // The date and the space after it take 11 bytes, so the cut leaves only the time, such as 14:30.
  const std::string until =
      "有效期至 " + When(office_.CodeExpiresAt()).substr(11) + "，只能使用一次";
  gtk_label_set_text(GTK_LABEL(lblExpiry_), until.c_str());
  // The tests read the code as the user does off the screen; the trace is
  // only written where whoever started the product asked for it.
  Trace("office-code", code);
}

std::string TfrmOffice::CodeText() const {
  // GTK returns the text without its markup, so only the space that NewCode put in has to go.
  std::string text = gtk_label_get_text(GTK_LABEL(lblCode_));
  std::erase(text, ' ');
  return text;
}

void TfrmOffice::Refresh() {
  const std::vector<OfficeDevice> devices = office_.Devices();
  std::string now;
  // One string stands for the whole list. The time counts in it only to the minute, so a device
  // seen again within the same minute causes no redraw.
  for (const OfficeDevice& d : devices) now += d.id + d.name + d.address + When(d.lastSeen) + "\n";
  // Leaving unchanged rows alone keeps a button from being destroyed under the user's pointer at
  // every tick. With no devices both strings are empty, so without filled_ the first call would
  // return before adding the row that says so.
  if (filled_ && now == shown_) return;
  filled_ = true;
  shown_ = now;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(lstDevices_));
  // The children are the rows GTK wrapped around the inserted boxes; destroying one takes its
  // labels and button along. The GList is a copy, so it can be walked meanwhile.
  for (GList* l = rows; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(rows);
  // These pointers now name destroyed buttons and must not be read again.
  removes_.clear();
  if (devices.empty()) {
    GtkWidget* none = Text("（还没有配对的设备）");
    gtk_widget_set_margin_start(none, 6);
    gtk_list_box_insert(GTK_LIST_BOX(lstDevices_), none, -1);
  }
  for (const OfficeDevice& d : devices) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 4);
    GtkWidget* name = Text(d.name);
    gtk_label_set_width_chars(GTK_LABEL(name), 16);
    gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), Text(d.address), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), Text("最近访问：" + When(d.lastSeen)), FALSE, FALSE, 0);
    GtkWidget* remove = gtk_button_new_with_label("移除");
    // The button owns its copy of the id, freed along with it, since the devices vector is gone by
    // the time of a click.
    g_object_set_data_full(G_OBJECT(remove), "device-id", g_strdup(d.id.c_str()), g_free);
    g_signal_connect(remove, "clicked", G_CALLBACK(Guard<OnRemove>), this);
    // Where the button lands on the screen, once it is laid out: the window
    // tests click it there as a user would.
    g_signal_connect_after(remove, "size-allocate",
                           G_CALLBACK((Guard<[](GtkWidget*, GdkRectangle*, gpointer self) {
                             static_cast<TfrmOffice*>(self)->TraceRemoveButtons();
                           }>)),
                           this);
    gtk_box_pack_end(GTK_BOX(row), remove, FALSE, FALSE, 0);
    gtk_list_box_insert(GTK_LIST_BOX(lstDevices_), row, -1);
    removes_.emplace_back(d.id, remove);
  }
  gtk_widget_show_all(lstDevices_);
}

// Traces the screen position of each button's centre. A 60 by 30 button at 400,200 in a window
// whose origin is 100,50 gives 530 265. It runs after each layout and again when the window is
// mapped, because a layout that comes before mapping is skipped here.
void TfrmOffice::TraceRemoveButtons() {
  if (!TraceEnabled()) return;
  for (const auto& [id, button] : removes_) {
    GtkWidget* top = gtk_widget_get_toplevel(button);
    // An unmapped window has no useful origin, and a width of 1 is what GTK reports before the
    // first layout.
    if (!gtk_widget_get_mapped(top) || gtk_widget_get_allocated_width(button) <= 1) continue;
    int x = 0, y = 0, left = 0, topY = 0;
    gtk_widget_translate_coordinates(button, top, gtk_widget_get_allocated_width(button) / 2,
                                     gtk_widget_get_allocated_height(button) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &topY);
    Trace("office-remove-button",
          id + " " + std::to_string(left + x) + " " + std::to_string(topY + y));
  }
}

gboolean TfrmOffice::OnMapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<TfrmOffice*>(data);
  Trace("office-dialog-shown");
  self->TraceRemoveButtons();
  return FALSE;
}

void TfrmOffice::OnRemove(GtkButton* button, gpointer data) {
  auto* self = static_cast<TfrmOffice*>(data);
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "device-id"));
  if (self->office_.RemoveDevice(id)) Trace("office-device-removed", id);
  // Runs even when nothing was removed, so the list shows what the service now holds. It may
  // destroy the clicked button and its id, so neither may be used after it.
  self->Refresh();
}

// Keeps the source alive, since ShowModal removes it by its id; a timer that ended itself would
// leave that id stale.
gboolean TfrmOffice::OnTick(gpointer data) {
  static_cast<TfrmOffice*>(data)->Refresh();
  return G_SOURCE_CONTINUE;
}

void TfrmOffice::ShowModal() {
  // A device that pairs while the dialog is open shows up in the list.
  timer_ = g_timeout_add(2000, Guard<OnTick, G_SOURCE_CONTINUE>, this);
  RunModal(GTK_DIALOG(dialog_));
  g_source_remove(timer_);
  // Tells the destructor that there is no timer left to remove.
  timer_ = 0;
  // Only hidden: the widgets stay valid for the accessors until the destructor.
  gtk_widget_hide(dialog_);
}

// Asks only when a device was seen within the last 300 seconds, five minutes; otherwise the answer
// is no without a question.
bool AskKeepServing(OfficeService& office) {
  if (!office.SeenWithin(kRecentlySeen)) return false;
  Trace("office-keep-serving-asked");
  const int answer = MsgBox(
      "其他设备在最近几分钟内使用过本站点。\n\n"
      "关闭窗口后是否继续为它们提供服务？选择“是”，服务器在托盘中继续运行，"
      "直到从托盘菜单退出；选择“否”，服务器随窗口一起关闭。",
      MB_YESNO | MB_ICONQUESTION);
  // Anything but an explicit yes counts as no.
  return answer == IDYES;
}

}  // namespace sitebox::forms
