// Showing the pages that explain a failure in a view: a load that failed, a
// page whose web process kept crashing, and a PHP page that ended with an
// HTTP 500 and an empty body.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "failure_page.h"

namespace sitebox::forms {

// Brand mode (a shipped product) shows no logs; the logs are read from
// `logFolder`, the servers' work folder.
void SetErrorPageOptions(bool brandMode, const std::string& logFolder);

// The failure a load error stands for; false when the error needs no page
// (a load the user or a download stopped, one WebKit handed elsewhere).
bool FailureOfLoadError(const GError* error, LoadFailure* why);

// A view's "decide-policy" for navigations: WebKit refuses a port that
// browsers keep away from with no error to tell why, which would leave the
// view blank; the failure page says so instead.
gboolean RefuseBlockedPort(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type);

// Shows the failure page for `address` in place of the view's page.
void ShowLoadFailure(WebKitWebView* view, LoadFailure why, const std::string& address);

// After a load finished: when the page is an HTTP 500 with an empty body,
// shows the server error page in its place (the body is read asynchronously).
void CheckBlankServerError(WebKitWebView* view);

}  // namespace sitebox::forms
