// Printing a page: GTK's print dialog with page setup for the page, through
// WebKit's print operation, for Ctrl+P and for the page's window.print().
// The last settings and page setup are kept for the rest of the run.
//
// Where Config.ini asks for it (browser_rules.h), the product's own site
// prints with window.print() at once on the configured printer, without the
// dialog, at the size its CSS @page gives. The job goes on in the engine;
// when it cannot be sent, the window's print notice says so over the page,
// which stays usable: no message box holds up the next sale.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "browser_rules.h"

namespace sitebox::forms {

struct PrintHost {
  // The web server's current address ("http://HOST:PORT").
  std::function<std::string()> ownSite;
  SilentPrintConfig silent;
  // The main window's print notice: where a pop-up that is gone by then
  // (a slip that prints and closes) has its failure told.
  std::function<GtkWidget*()> mainNotice;
};

// The main window sets the host for the run; null when the run ends (every
// print then shows the dialog).
void SetPrintHost(const PrintHost* host);

// The bar a window shows over its page when a print was not sent: hidden
// until then, closed with its button or by the next print that goes out.
GtkWidget* NewPrintNotice();
// Lets `view`'s pages print without the dialog at their own paper size:
// WebKit prints on the page setup's paper whatever the page's CSS @page
// says, so the page's window.print() first reports its @page rule.
void ConnectPagePrinter(WebKitWebView* view);

// The window of `notice` is going (a slip that printed and closed itself):
// what it tells goes on in the main window's notice.
void HandOverPrintNotice(GtkWidget* notice);

// The notice's message; "" while it is hidden.
std::string PrintNoticeText(GtkWidget* notice);

// Prints `view`'s page with the print dialog, transient for `parent`, or,
// for the site's own window.print() where Config.ini asks, at once on its
// printer (PrintsWithoutDialog). `operation` is the page's own request
// (window.print()); null for Ctrl+P.
// `notice` is the window's print notice (NewPrintNotice), which tells of a
// print without the dialog that could not be sent.
void PrintPage(WebKitWebView* view, GtkWindow* parent, WebKitPrintOperation* operation = nullptr,
               GtkWidget* notice = nullptr);

// While a print without the dialog of `view`'s page is on its way, keeps
// `then` for its end and returns true; false (and `then` unused) when none
// is. A page that closes its window right after window.print() would
// otherwise take its page from the engine before it is printed.
bool AfterPrinted(WebKitWebView* view, std::function<void()> then);
// Drops what waits for `view`'s prints: its window is going.
void ForgetAfterPrinted(WebKitWebView* view);

// Tests answer the next print dialog without showing it: a PDF file to
// print to, or "" for Cancel.
void SetNextPrintAnswer(std::optional<std::string> pdfFile);
// How many print operations have reached the dialog (or its answer).
int PrintDialogsShown();
// How many prints went to the printer without the dialog, and how many of
// those the engine has finished with (sent or failed).
int SilentPrintsStarted();
int SilentPrintsEnded();

}  // namespace sitebox::forms
