/*
 * Runs one print operation per call, either through GTK's dialog or with an answer queued
 * beforehand. What was chosen for a print is kept in file-wide state and put on the next
 * operation, so each print starts from the last one.
 */
#include "page_printer.h"

#include "gui_guard.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// Null until a first print is kept; afterwards each pointer owns one reference.
GtkPrintSettings* g_settings = nullptr;
GtkPageSetup* g_pageSetup = nullptr;
std::optional<std::string> g_nextAnswer;
int g_shown = 0;

void Keep(WebKitPrintOperation* operation) {
  GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
  GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation);
  if (settings != nullptr) {
    // The new reference is taken before the old one is dropped: the operation may hand back the
    // very object PrintPage gave it.
    g_object_ref(settings);
    if (g_settings != nullptr) g_object_unref(g_settings);
    g_settings = settings;
  }
  if (setup != nullptr) {
    g_object_ref(setup);
    if (g_pageSetup != nullptr) g_object_unref(g_pageSetup);
    g_pageSetup = setup;
  }
}

void OnFailed(WebKitPrintOperation*, GError* error, gpointer) {
  Trace("print-failed", error != nullptr ? error->message : "");
}

}  // namespace

void SetNextPrintAnswer(std::optional<std::string> pdfFile) {
  g_nextAnswer = std::move(pdfFile);
}

int PrintDialogsShown() {
  return g_shown;
}

void PrintPage(WebKitWebView* view, GtkWindow* parent, WebKitPrintOperation* operation) {
  // A page's own operation gets an extra reference, so the single unref at the end balances both
  // cases.
  WebKitPrintOperation* op = operation != nullptr ? WEBKIT_PRINT_OPERATION(g_object_ref(operation))
                                                  : webkit_print_operation_new(view);
  if (g_settings != nullptr) webkit_print_operation_set_print_settings(op, g_settings);
  if (g_pageSetup != nullptr) webkit_print_operation_set_page_setup(op, g_pageSetup);
  g_signal_connect(op, "failed", G_CALLBACK(Guard<OnFailed>), nullptr);
  ++g_shown;
  Trace("print-dialog");
  if (g_nextAnswer) {
    const std::string pdf = *g_nextAnswer;
    // An answer serves one call; the next one shows the dialog again unless another is set.
    g_nextAnswer.reset();
    if (!pdf.empty()) {
      // What the dialog's "Print to File" does, without the dialog.
      GtkPrintSettings* settings =
          g_settings != nullptr ? gtk_print_settings_copy(g_settings) : gtk_print_settings_new();
      gtk_print_settings_set_printer(settings, "Print to File");
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
      webkit_print_operation_set_print_settings(op, settings);
      g_object_unref(settings);
      // The changed copy becomes the remembered settings, so a later dialog starts from this
      // output file.
      Keep(op);
      webkit_print_operation_print(op);
    }
  } else if (webkit_print_operation_run_dialog(op, parent) ==
             WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    // The dialog has already started the print; a cancelled one leaves the kept settings alone.
    Keep(op);
  }
  g_object_unref(op);
}

}  // namespace sitebox::forms
