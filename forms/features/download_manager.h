// Downloads: a response the view cannot show, or that asks to be saved
// (an attachment, a link with "download", a blob: or data: download), is
// offered in a save dialog and written beside the chosen file under a
// partial name, renamed when complete. The window that asked for it shows
// its progress in the status bar; its Stop button cancels it.
#pragma once

#include <webkit2/webkit2.h>

namespace sitebox::forms {

class TBrowserWindow;

// Hooks the downloads of `context` to the windows; once per context.
void WatchDownloads(WebKitWebContext* context);
// A view's "decide-policy": responses to be saved become downloads.
gboolean DecideResponsePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer);
// Cancels the downloads that `window` shows.
void CancelDownloads(TBrowserWindow* window);
// A window going away hands its downloads to the main window; with none
// left they are cancelled and their partial files removed.
void DownloadsWindowClosed(TBrowserWindow* window);
// Downloads started and not yet finished or failed.
int RunningDownloads();

}  // namespace sitebox::forms
