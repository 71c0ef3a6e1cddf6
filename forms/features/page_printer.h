// Printing a page: GTK's print dialog with page setup for the page, through
// WebKit's print operation, for Ctrl+P and for the page's window.print().
// The last settings and page setup are kept for the rest of the run.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace sitebox::forms {

// Prints `view`'s page with the print dialog, transient for `parent`.
// `operation` is the page's own request (window.print()); null for Ctrl+P.
void PrintPage(WebKitWebView* view, GtkWindow* parent, WebKitPrintOperation* operation = nullptr);

// Tests answer the next print dialog without showing it: a PDF file to
// print to, or "" for Cancel.
void SetNextPrintAnswer(std::optional<std::string> pdfFile);
// How many print operations have reached the dialog (or its answer).
int PrintDialogsShown();

}  // namespace sitebox::forms
