// Downloads: a response the view cannot show, or that asks to be saved
// (an attachment, a link with "download", a blob: or data: download), is
// offered in a save dialog and written beside the chosen file under a
// partial name, renamed when complete. The window that asked for it shows
// its progress in the status bar; its Stop button cancels it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace sitebox::forms {

// What a window gives the downloads it shows: its status bar for their
// progress and itself as the parent of their save dialog. The browser
// windows implement it; the downloads do not know the windows beyond it.
class DownloadHost {
 public:
  // Status panel 0's text; a fraction from 0 to 1 shows the progress bar,
  // below 0 hides it.
  virtual void ShowStatus(const std::string& text) = 0;
  virtual void ShowProgress(double fraction) = 0;
  virtual GtkWindow* DialogParent() const = 0;

 protected:
  ~DownloadHost() = default;
};

// Names `host` as the one that shows the downloads of a view, or of the
// views of a top-level window (the main window takes over the downloads of
// a window that closes); null takes the name back.
void SetDownloadHost(GObject* viewOrWindow, DownloadHost* host);

// Hooks the downloads of `context` to the windows; once per context.
void WatchDownloads(WebKitWebContext* context);
// A view's "decide-policy": responses to be saved become downloads.
gboolean DecideResponsePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer);
// Cancels the downloads that `host` shows.
void CancelDownloads(DownloadHost* host);
// A window going away hands its downloads to the main window; with none
// left they are cancelled and their partial files removed.
void DownloadsWindowClosed(DownloadHost* host);
// Downloads started and not yet finished or failed.
int RunningDownloads();

}  // namespace sitebox::forms
