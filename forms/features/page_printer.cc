#include "page_printer.h"

#include <gtk/gtkunixprint.h>

#include <map>
#include <vector>

#include "gui_guard.h"
#include "permission_rules.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

GtkPrintSettings* g_settings = nullptr;
GtkPageSetup* g_pageSetup = nullptr;
std::optional<std::string> g_nextAnswer;
int g_shown = 0;
const PrintHost* g_host = nullptr;
int g_silentStarted = 0;
int g_silentEnded = 0;
constexpr const char* kFailedKey = "sitebox-print-failed";
constexpr const char* kLabelKey = "sitebox-print-label";
// The last report of a page's @page rule: the page's address, and the rule.
struct PaperReport {
  std::string uri;
  std::string rule;
};
std::optional<PaperReport> g_paper;

// Reports the page's address and its @page rule (size and margins, as
// browser_rules.h reads them) just before its window.print() reaches the
// engine. The message goes out ahead of the print request on the same
// channel, so it is in when the print signal comes. It cannot say which view
// it came from (a pop-up's pages speak through its opener's channel), so the
// address ties it to the page that prints. Only the top frame's: the engine
// prints that one.
constexpr const char* kPaperScript = R"((() => {
  const print = window.print;
  const forPrint = media => !media || media.length === 0 || /\b(print|all)\b/i.test(media.mediaText);
  const paper = () => {
    const found = {'size': '', 'margin-top': '', 'margin-right': '', 'margin-bottom': '',
                   'margin-left': ''};
    const walk = rules => {
      for (const rule of rules) {
        if (rule instanceof CSSPageRule) {
          if (rule.selectorText && rule.selectorText !== '@page') continue;
          for (const key in found) {
            const value = rule.style.getPropertyValue(key);
            if (value) found[key] = value;
          }
        } else if (rule instanceof CSSMediaRule && forPrint(rule.media)) {
          walk(rule.cssRules);
        }
      }
    };
    for (const sheet of document.styleSheets) {
      try { if (forPrint(sheet.media)) walk(sheet.cssRules); } catch (e) {}
    }
    return Object.values(found).join(';');
  };
  window.print = function() {
    try {
      window.webkit.messageHandlers.siteboxPrintPaper.postMessage(location.href + '\n' + paper());
    } catch (e) {}
    return print.call(window);
  };
})();)";

void OnPaperReport(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string report = text;
  g_free(text);
  const auto end = report.find('\n');
  if (end == std::string::npos) return;
  g_paper = PaperReport{.uri = report.substr(0, end), .rule = report.substr(end + 1)};
  Trace("print-paper", g_paper->rule);
}

// The paper `view`'s page reported for this print, taken so that a later
// print (Ctrl+P, a frame's) does not reuse it.
std::optional<PagePaper> TakePaper(WebKitWebView* view) {
  std::optional<PaperReport> report = std::move(g_paper);
  g_paper.reset();
  const char* uri = webkit_web_view_get_uri(view);
  if (!report || uri == nullptr || report->uri != uri) return std::nullopt;
  return ParsePagePaper(report->rule);
}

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

bool IsOwnPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return g_host != nullptr && g_host->ownSite && uri != nullptr &&
         IsOwnSitePage(uri, g_host->ownSite());
}

void ShowNotice(GtkWidget* notice, const std::string& text) {
  const bool shown = notice != nullptr && gtk_widget_get_visible(gtk_widget_get_toplevel(notice));
  if (!shown && g_host != nullptr && g_host->mainNotice) notice = g_host->mainNotice();
  if (notice == nullptr) return;
  gtk_label_set_text(GTK_LABEL(g_object_get_data(G_OBJECT(notice), kLabelKey)), text.c_str());
  gtk_widget_show(notice);
}

// The engine could not send the job: no such printer, no print service, the
// printer refused it. Said in the window of the page that printed, if it is
// still open (the connection ends with the notice).
void OnSilentFailed(WebKitPrintOperation* operation, GError* error, gpointer notice) {
  g_object_set_data(G_OBJECT(operation), kFailedKey, GINT_TO_POINTER(1));
  const std::string reason = error != nullptr ? error->message : "";
  Trace("print-failed", reason);
  const std::string printer = g_host != nullptr ? g_host->silent.printer : std::string();
  ShowNotice(GTK_WIDGET(notice), PrintFailedText(printer, reason));
}

// A printer that refuses jobs (disabled by its administrator, out of paper
// on some drivers) makes the print service turn the job away, and the engine
// still reports it sent. So a print that ended well is followed by a look at
// the printer's state, in the background like the job itself.
struct RefusalCheck {
  GWeakRef notice;
  std::string printer;  // "" for the system's default one
  bool refused = false;
};

gboolean OnPrinterListed(GtkPrinter* printer, gpointer data) {
  auto* check = static_cast<RefusalCheck*>(data);
  const bool wanted = check->printer.empty() ? gtk_printer_is_default(printer)
                                             : check->printer == gtk_printer_get_name(printer);
  if (!wanted) return FALSE;
  check->refused = !gtk_printer_is_accepting_jobs(printer);
  return TRUE;
}

void OnPrintersListed(gpointer data) {
  auto* check = static_cast<RefusalCheck*>(data);
  if (check->refused) {
    Trace("print-refused", check->printer);
    auto* notice = static_cast<GtkWidget*>(g_weak_ref_get(&check->notice));
    ShowNotice(notice, PrintFailedText(check->printer, caption::kPrinterRefuses));
    if (notice != nullptr) g_object_unref(notice);
  }
  Trace("print-checked", check->printer);
  g_weak_ref_clear(&check->notice);
  delete check;
}

void CheckPrinterTakesJobs(GtkWidget* notice) {
  auto* check = new RefusalCheck{.notice = {}, .printer = g_host->silent.printer};
  g_weak_ref_init(&check->notice, notice);
  gtk_enumerate_printers(Guard<OnPrinterListed, TRUE>, check, Guard<OnPrintersListed>, FALSE);
}

// Views with a print on its way, and what waits for its end there.
struct PendingPrints {
  int count = 0;
  std::vector<std::function<void()>> then;
};
std::map<WebKitWebView*, PendingPrints> g_pending;

void ForgetView(gpointer, GObject* view) {
  g_pending.erase(reinterpret_cast<WebKitWebView*>(view));
}

void PrintBegins(WebKitWebView* view) {
  auto [it, added] = g_pending.try_emplace(view);
  if (added) g_object_weak_ref(G_OBJECT(view), ForgetView, nullptr);
  ++it->second.count;
}

void PrintEnds(WebKitWebView* view) {
  auto it = g_pending.find(view);
  if (it == g_pending.end() || --it->second.count > 0) return;
  std::vector<std::function<void()>> then = std::move(it->second.then);
  g_object_weak_unref(G_OBJECT(view), ForgetView, nullptr);
  g_pending.erase(it);
  for (auto& f : then) f();
}

void OnSilentFinished(WebKitPrintOperation* operation, gpointer notice) {
  ++g_silentEnded;
  Trace("print-finished");
  if (g_object_get_data(G_OBJECT(operation), kFailedKey) == nullptr) {
    gtk_widget_hide(GTK_WIDGET(notice));
    if (g_host != nullptr) CheckPrinterTakesJobs(GTK_WIDGET(notice));
  }
}

// Sends the page to the configured printer, or the system's default one,
// without the dialog. WebKit finds the printer and sends the job on its own;
// the window goes on at once and hears of the end through the signals.
void PrintSilently(WebKitWebView* view, WebKitPrintOperation* op,
                   const std::optional<PagePaper>& paper, GtkWidget* notice) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  if (!g_host->silent.printer.empty()) {
    gtk_print_settings_set_printer(settings, g_host->silent.printer.c_str());
  }
  // A page that sizes itself gets that paper and its margins; the others
  // the printer's default paper.
  if (paper) {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* size = gtk_paper_size_new_custom("sitebox-page", "Page", paper->widthMm,
                                                   paper->heightMm, GTK_UNIT_MM);
    gtk_page_setup_set_paper_size(setup, size);
    gtk_print_settings_set_paper_size(settings, size);
    gtk_paper_size_free(size);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, paper->topMm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, paper->rightMm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, paper->bottomMm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, paper->leftMm, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(op, setup);
    g_object_unref(setup);
  }
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(settings);
  if (notice != nullptr) {
    g_signal_connect_object(op, "failed", G_CALLBACK(Guard<OnSilentFailed>), notice,
                            G_CONNECT_DEFAULT);
    g_signal_connect_object(op, "finished", G_CALLBACK(Guard<OnSilentFinished>), notice,
                            G_CONNECT_DEFAULT);
  } else {
    g_signal_connect(op, "failed", G_CALLBACK(Guard<OnFailed>), nullptr);
    g_signal_connect(op, "finished",
                     G_CALLBACK(Guard<[](WebKitPrintOperation*, gpointer) { ++g_silentEnded; }>),
                     nullptr);
  }
  // The view must live until the engine has the page: a pop-up that prints
  // and closes at once waits for the end (AfterPrinted).
  PrintBegins(view);
  g_signal_connect_object(
      op, "finished",
      G_CALLBACK(
          Guard<[](WebKitPrintOperation*, gpointer view) { PrintEnds(WEBKIT_WEB_VIEW(view)); }>),
      view, G_CONNECT_AFTER);
  ++g_silentStarted;
  Trace("print-silent", g_host->silent.printer);
  webkit_print_operation_print(op);
}

}  // namespace

void SetPrintHost(const PrintHost* host) {
  g_host = host;
}

void ConnectPagePrinter(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(kPaperScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "siteboxPrintPaper");
  g_signal_connect(content, "script-message-received::siteboxPrintPaper",
                   G_CALLBACK(Guard<OnPaperReport>), nullptr);
}

GtkWidget* NewPrintNotice() {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_widget_set_name(bar, "PrintNotice");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_name(label, "lblPrintNotice");
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  g_object_set_data(G_OBJECT(bar), kLabelKey, label);
  GtkWidget* close = gtk_info_bar_add_button(
      GTK_INFO_BAR(bar), std::string(caption::kPrintNoticeClose).c_str(), GTK_RESPONSE_CLOSE);
  gtk_widget_set_name(close, "btnPrintNoticeClose");
  // The focus stays in the page, where the till's keys go.
  gtk_widget_set_can_focus(close, FALSE);
  g_signal_connect(
      bar, "response",
      G_CALLBACK(Guard<[](GtkInfoBar* b, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(b)); }>),
      nullptr);
  gtk_widget_show_all(bar);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  return bar;
}

std::string PrintNoticeText(GtkWidget* notice) {
  if (notice == nullptr || !gtk_widget_get_visible(notice)) return "";
  return gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(notice), kLabelKey)));
}

bool AfterPrinted(WebKitWebView* view, std::function<void()> then) {
  auto it = g_pending.find(view);
  if (it == g_pending.end()) return false;
  it->second.then.push_back(std::move(then));
  return true;
}

void ForgetAfterPrinted(WebKitWebView* view) {
  if (auto it = g_pending.find(view); it != g_pending.end()) it->second.then.clear();
}

void HandOverPrintNotice(GtkWidget* notice) {
  const std::string text = PrintNoticeText(notice);
  if (text.empty() || g_host == nullptr || !g_host->mainNotice) return;
  GtkWidget* main = g_host->mainNotice();
  if (main != nullptr && main != notice) ShowNotice(main, text);
}

int SilentPrintsStarted() {
  return g_silentStarted;
}

int SilentPrintsEnded() {
  return g_silentEnded;
}

void SetNextPrintAnswer(std::optional<std::string> pdfFile) {
  g_nextAnswer = std::move(pdfFile);
}

int PrintDialogsShown() {
  return g_shown;
}

void PrintPage(WebKitWebView* view, GtkWindow* parent, WebKitPrintOperation* operation,
               GtkWidget* notice) {
  const std::optional<PagePaper> paper = TakePaper(view);
  if (g_host != nullptr &&
      PrintsWithoutDialog(g_host->silent, operation != nullptr, IsOwnPage(view))) {
    PrintSilently(view, operation, paper, notice);
    return;
  }
  WebKitPrintOperation* op = operation != nullptr ? WEBKIT_PRINT_OPERATION(g_object_ref(operation))
                                                  : webkit_print_operation_new(view);
  if (g_settings != nullptr) webkit_print_operation_set_print_settings(op, g_settings);
  if (g_pageSetup != nullptr) webkit_print_operation_set_page_setup(op, g_pageSetup);
  g_signal_connect(op, "failed", G_CALLBACK(Guard<OnFailed>), nullptr);
  ++g_shown;
  Trace("print-dialog");
  if (g_nextAnswer) {
    const std::string pdf = *g_nextAnswer;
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
      Keep(op);
      webkit_print_operation_print(op);
    }
  } else if (webkit_print_operation_run_dialog(op, parent) ==
             WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    Keep(op);
  }
  g_object_unref(op);
}

}  // namespace sitebox::forms
