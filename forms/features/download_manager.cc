/*
 * Follows each WebKit download from its start to a renamed file, a failure message or a cancel.
 * OnDownloadStarted puts a record on one shared list and connects the signals to it;
 * OnDecideDestination asks for the path, OnReceivedData refreshes the status bar, OnFailed cleans
 * up, and OnFinished renames the partial file and drops the record. WebKit emits "finished" after
 * "failed" as well, so OnFinished is the one place that frees a record. The functions the windows
 * call walk the same list and match on the host pointer that SetDownloadHost stored.
 */
#include "download_manager.h"

#include <glib/gstdio.h>

#include <memory>
#include <string>
#include <vector>

#include "browser_rules.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

struct Download {
  WebKitDownload* download = nullptr;  // a reference of ours
  DownloadHost* window = nullptr;      // shows it; null once no window is left
  std::string name;                    // the file's name, as the status bar shows it
  std::string finalPath;               // the user's choice
  std::string partPath;                // where it is written until complete
  bool cancelled = false;              // by the user: in the dialog or with Stop
  // Set for a cancelled download too, once WebKit reports it; OnFinished then skips the rename and
  // RunningDownloads leaves the record out.
  bool failed = false;
};

// Finds the host of a view or of a top-level window.
constexpr char kHostKey[] = "sitebox-download-host";

DownloadHost* HostOf(GObject* object) {
  return object != nullptr ? static_cast<DownloadHost*>(g_object_get_data(object, kHostKey))
                           : nullptr;
}

// The list holds pointers, so a record keeps its address when the vector grows; the signal
// handlers carry that address as their data.
std::vector<std::unique_ptr<Download>>& Downloads() {
  static std::vector<std::unique_ptr<Download>> list;
  return list;
}

// GLib returns null when the desktop defines no download folder; the home folder stands in.
std::string DownloadFolder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder != nullptr ? folder : g_get_home_dir();
}

void ShowProgress(Download* d) {
  if (d->window == nullptr) return;
  WebKitURIResponse* response = webkit_download_get_response(d->download);
  // A total of 0 means no response yet or no announced length. The text still shows the bytes
  // received, but the bar stays at 0 because there is nothing to measure against.
  const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  const guint64 received = webkit_download_get_received_data_length(d->download);
  d->window->ShowStatus(DownloadProgressText(d->name, received, total));
  d->window->ShowProgress(total > 0 ? webkit_download_get_estimated_progress(d->download) : 0.0);
}

// The failure in the status bar and in a message box. The box waits for the
// next turn of the main loop: WebKit is in the middle of its signal.
void ReportFailure(Download* d, const std::string& reason) {
  const std::string text = DownloadFailedText(d->name, reason);
  Trace("download-failed", text);
  if (d->window != nullptr) {
    d->window->ShowStatus(text);
    d->window->ShowProgress(-1);
  }
  // The idle source gets its own copy of the text, because OnFinished forgets the record before
  // the box opens. The destroy function frees the copy when the source goes.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, Guard<[](gpointer data) -> gboolean {
        MsgBox(*static_cast<std::string*>(data), MB_ICONERROR);
        return G_SOURCE_REMOVE;
      }>,
      new std::string(text), +[](gpointer data) { delete static_cast<std::string*>(data); });
}

// Handlers are disconnected before our reference is dropped, since WebKit may still hold the
// download and would call them with a freed record. `d` must not be used after this returns.
void Forget(Download* d) {
  auto& list = Downloads();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != d) continue;
    g_signal_handlers_disconnect_by_data(d->download, d);
    g_object_unref(d->download);
    list.erase(it);
    return;
  }
}

gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* d = static_cast<Download*>(data);
  d->name = SafeDownloadName(suggested != nullptr ? suggested : "");
  GtkWindow* parent = d->window != nullptr ? d->window->DialogParent() : MainWindow();
  const std::string path = SaveFileDialog(parent, DownloadFolder(), d->name);
  // An empty path is a cancelled dialog. finalPath and partPath stay empty, which tells OnFailed
  // to leave the status bar alone and OnFinished that there is nothing to rename.
  if (path.empty()) {
    d->cancelled = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  d->finalPath = path;
  // The user may have typed another name in the dialog, so the status bar follows the chosen path
  // rather than the suggestion.
  gchar* base = g_path_get_basename(path.c_str());
  d->name = base;
  g_free(base);
  d->partPath = PartialDownloadPath(path);
  gchar* uri = g_filename_to_uri(d->partPath.c_str(), nullptr, nullptr);
  // Without this, a partial file left at the same path would make the download fail.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  Trace("download-started", d->finalPath);
  ShowProgress(d);
  return TRUE;
}

void OnReceivedData(WebKitDownload*, guint64, gpointer data) {
  ShowProgress(static_cast<Download*>(data));
}

// Handles cancels and real failures alike: both remove the partial file, but only a real failure
// raises a message box. The record stays on the list until "finished" follows.
void OnFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* d = static_cast<Download*>(data);
  d->failed = true;
  if (!d->partPath.empty()) g_remove(d->partPath.c_str());
  if (d->cancelled ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    // Cancel in the save dialog asked for nothing; Stop did.
    if (d->window != nullptr && !d->finalPath.empty()) {
      d->window->ShowStatus(std::string(caption::kDownloadCancelled) + ": " + d->name);
      d->window->ShowProgress(-1);
    }
    Trace("download-cancelled", d->name);
    return;
  }
  // A destination error means the file could not be written; any other error counts as a transfer
  // that broke off. WebKit's own message is appended when it has one.
  std::string reason(
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)
          ? caption::kDownloadNotWritten
          : caption::kDownloadCutOff);
  if (error != nullptr && error->message != nullptr && *error->message != '\0') {
    reason += " - " + std::string(error->message);
  }
  ReportFailure(d, reason);
}

// A server that ends the connection before the length it announced has cut
// the file off; the engine reports such a download as finished all the same.
// A compressed answer announces the compressed length, which says nothing
// of the bytes written.
bool CutOff(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  // "identity" means no compression, so the announced length can still be compared with the bytes
  // received.
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  // With 1000 bytes announced and 400 received the file is cut off; with 0 announced nothing can
  // be said, and the download passes as whole.
  return announced > 0 && webkit_download_get_received_data_length(download) < announced;
}

void OnFinished(WebKitDownload* download, gpointer data) {
  auto* d = static_cast<Download*>(data);
  // This check comes before the rename, so that a truncated file never appears under the name the
  // user chose. Setting `failed` makes the block below skip it.
  if (!d->failed && !d->partPath.empty() && CutOff(download)) {
    d->failed = true;
    g_remove(d->partPath.c_str());
    ReportFailure(d, std::string(caption::kDownloadCutOff));
  }
  if (!d->failed && !d->partPath.empty()) {
    // The rename replaces an existing file of that name, so the old one stays intact until the new
    // one is complete.
    if (g_rename(d->partPath.c_str(), d->finalPath.c_str()) == 0) {
      Trace("download-saved", d->finalPath);
      if (d->window != nullptr) {
        d->window->ShowStatus(DownloadSavedText(d->finalPath));
        d->window->ShowProgress(-1);
      }
    } else {
      const std::string reason =
          std::string(caption::kDownloadNotWritten) + " - " + g_strerror(errno);
      g_remove(d->partPath.c_str());
      ReportFailure(d, reason);
    }
  }
  // Must stay last: it deletes the record that `d` points to.
  Forget(d);
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto d = std::make_unique<Download>();
  d->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download may have no view, or a view without a host; the main window's host then shows it.
  // If that is missing too, the download runs without status display.
  d->window = view != nullptr ? HostOf(G_OBJECT(view)) : nullptr;
  if (d->window == nullptr) d->window = HostOf(G_OBJECT(MainWindow()));
  g_signal_connect(download, "decide-destination", G_CALLBACK(Guard<OnDecideDestination>), d.get());
  g_signal_connect(download, "received-data", G_CALLBACK(Guard<OnReceivedData>), d.get());
  g_signal_connect(download, "failed", G_CALLBACK(Guard<OnFailed>), d.get());
  g_signal_connect(download, "finished", G_CALLBACK(Guard<OnFinished>), d.get());
  Downloads().push_back(std::move(d));
}

bool IsAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  bool attachment = false;
  // The parsed value leaves out the parameters, so `attachment; filename="a.zip"` compares equal
  // to "attachment". `disposition` stays null when parsing fails, which g_free accepts.
  if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
    attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  }
  g_free(disposition);
  return attachment;
}

}  // namespace

void WatchDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(Guard<OnDownloadStarted>), nullptr);
}

gboolean DecideResponsePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit or another handler; TRUE says it was made here. Navigation
  // decisions therefore pass through untouched.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response) &&
      !IsAttachment(webkit_response_policy_decision_get_response(response))) {
    return FALSE;
  }
  webkit_policy_decision_download(decision);
  return TRUE;
}

void SetDownloadHost(GObject* viewOrWindow, DownloadHost* host) {
  // The pointer is stored without a destroy function and nothing here owns the host, so it must be
  // cleared with null before the host is destroyed.
  g_object_set_data(viewOrWindow, kHostKey, host);
}

void CancelDownloads(DownloadHost* window) {
  // Cancelling may finish a download at once, which takes it off the list.
  std::vector<WebKitDownload*> mine;
  for (const auto& d : Downloads()) {
    if (d->window == window && !d->failed) {
      // Marked before the cancel, so that OnFailed reports a cancel and not an error. The extra
      // reference keeps the download alive if its record is forgotten during the loop below.
      d->cancelled = true;
      mine.push_back(WEBKIT_DOWNLOAD(g_object_ref(d->download)));
    }
  }
  for (WebKitDownload* download : mine) {
    webkit_download_cancel(download);
    g_object_unref(download);
  }
}

void DownloadsWindowClosed(DownloadHost* window) {
  DownloadHost* heir = HostOf(G_OBJECT(MainWindow()));
  // When the closing window is the main window itself, nobody is left to inherit.
  if (heir == window) heir = nullptr;
  std::vector<WebKitDownload*> orphans;
  for (const auto& d : Downloads()) {
    if (d->window != window) continue;
    // With an heir the download simply runs on and reports to the main window. Without one the
    // pointer becomes null, so later signals cannot reach the closed window.
    d->window = heir;
    if (heir == nullptr && !d->failed) {
      d->cancelled = true;
      if (!d->partPath.empty()) g_remove(d->partPath.c_str());
      orphans.push_back(WEBKIT_DOWNLOAD(g_object_ref(d->download)));
    }
  }
  // The program is ending: nothing would rename these files any more, and
  // WebKit may not get to report the cancel before the process ends.
  for (WebKitDownload* download : orphans) {
    webkit_download_cancel(download);
    g_object_unref(download);
  }
}

int RunningDownloads() {
  int n = 0;
  // A failed download can still be on the list until its "finished" signal arrives.
  for (const auto& d : Downloads()) n += d->failed ? 0 : 1;
  return n;
}

}  // namespace sitebox::forms
