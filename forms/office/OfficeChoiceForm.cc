/*
 * Asks whether this PC serves the site or uses another PC's, with two large buttons in a GTK
 * dialog. The constructor builds all the widgets and ties each button to a response number, which
 * ShowModal turns into a role once the modal loop ends. The dialog lives exactly as long as the
 * object, so the widget pointers it hands out must not be kept beyond it.
 */
#include "office/OfficeChoiceForm.h"

#include <string>

#include "gui_dialogs.h"
#include "shell/app_icon.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// Positive, so that they cannot meet GTK's own response ids, which are negative; closing the
// window must not look like an answer.
enum Answer { kServeAnswer = 1, kClientAnswer = 2 };

// A tall button with its caption and a line below that says what it means.
GtkWidget* ChoiceButton(std::string_view caption, const char* detail) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* label = gtk_label_new(nullptr);
  // Both texts are escaped, so an & or < in them cannot break the markup. The caption is a
  // string_view, which need not end in a zero byte, hence the std::string copy.
  gchar* markup = g_markup_printf_escaped("<big><b>%s</b></big>\n<small>%s</small>",
                                          std::string(caption).c_str(), detail);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_margin_top(label, 10);
  gtk_widget_set_margin_bottom(label, 10);
  gtk_container_add(GTK_CONTAINER(button), label);
  return button;
}

}  // namespace

TfrmOfficeChoice::TfrmOfficeChoice(const std::string& title) {
  using namespace office_text;
  dialog_ = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog_), (title + " - " + std::string(kChoiceTitle)).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);
  GdkPixbuf* icon = NewAppIcon(48);
  gtk_window_set_icon(GTK_WINDOW(dialog_), icon);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(area), 18);
  gtk_box_set_spacing(GTK_BOX(area), 12);
  GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_pack_start(GTK_BOX(head), gtk_image_new_from_pixbuf(icon), FALSE, FALSE, 0);
  // The window and the image hold their own references by now.
  g_object_unref(icon);
  GtkWidget* question = gtk_label_new(std::string(kChoiceQuestion).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(question), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(question), 40);
  gtk_label_set_xalign(GTK_LABEL(question), 0);
  gtk_box_pack_start(GTK_BOX(head), question, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), head, FALSE, FALSE, 0);
  btnServe = ChoiceButton(kServeHere, "网站和数据库在这台电脑上；办公室里的其他电脑可以连接到它。");
  btnClient = ChoiceButton(kUseOther, "这台电脑不保存数据，只显示服务器电脑上的网站。");
  gtk_widget_set_name(btnServe, "btnServe");
  gtk_widget_set_name(btnClient, "btnClient");
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog_), btnServe, kServeAnswer);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog_), btnClient, kClientAnswer);
  // The buttons one above the other, each as wide as the window.
  GtkWidget* actions = gtk_widget_get_parent(btnServe);
  // The box is reached as a button's parent, so this has to follow the adding of the buttons.
  gtk_orientable_set_orientation(GTK_ORIENTABLE(actions), GTK_ORIENTATION_VERTICAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_EXPAND);
  gtk_widget_show_all(area);
  gtk_widget_show_all(actions);
}

TfrmOfficeChoice::~TfrmOfficeChoice() {
  gtk_widget_destroy(dialog_);
}

std::optional<OfficeRole> TfrmOfficeChoice::ShowModal() {
  Trace("office-choice-shown");
  const int answer = RunModal(GTK_DIALOG(dialog_));
  // Any other response, such as the window's close button, is no answer and falls through to
  // nullopt.
  if (answer == kServeAnswer) return OfficeRole::kServe;
  if (answer == kClientAnswer) return OfficeRole::kClient;
  return std::nullopt;
}

}  // namespace sitebox::forms
