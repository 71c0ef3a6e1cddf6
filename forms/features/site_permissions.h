// The pages' requests for the browser's powers (WebKit's permission
// requests) and their notifications, answered by the rules of
// permission_rules.h: the product's own site shows desktop notifications
// (TDesktopNotifications) and is asked about, once per run, for the other
// powers; every other site is refused without a word.
//
// A request is judged by the page the view shows, the one the user sees
// in the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/desktop_notifications.h"

namespace sitebox::forms {

struct SitePermissionsHost {
  // The web server's current address ("http://HOST:PORT").
  std::function<std::string()> ownSite;
  // Shows the site's notifications; null where none can be shown.
  TDesktopNotifications* notifications = nullptr;
  // A notification was clicked: the main window comes forward. The token is
  // the desktop's activation token, "" when it gave none.
  std::function<void(const std::string& token)> notificationClicked;
};

// The main window sets the host for the run, which starts with no answers
// given; null when the run ends.
void SetSitePermissionsHost(const SitePermissionsHost* host);

// Answers the view's permission requests and shows its notifications.
void ConnectSitePermissions(WebKitWebView* view);

// Tests answer the next question without showing it: true for Allow.
void SetNextPermissionAnswer(std::optional<bool> allow);
// The questions asked in this run, shown or answered by a test.
int PermissionQuestionsAsked();

}  // namespace sitebox::forms
