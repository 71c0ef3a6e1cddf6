/*
 * Turns load errors, blocked ports and empty HTTP 500 answers into explanatory pages loaded in
 * place of the view's content. Load errors are first sorted by FailureOfLoadError, and blocked
 * ports are caught before the navigation starts; both end in ShowLoadFailure. The HTTP 500 case
 * takes two steps: CheckBlankServerError looks at the status and starts an asynchronous read, and
 * OnBody judges the body and builds the page. OnBody uses the brand mode and log folder stored by
 * SetErrorPageOptions, so these must be set before such a page is due.
 */
#include "error_page.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "gui_guard.h"
#include "server_config.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

bool g_brandMode = false;
std::string g_logFolder;

// The end of a log file: its last kLogTailBytes, cut to whole lines.
LogTail ReadLogTail(const std::string& folder, const std::string& name) {
  LogTail tail{name, ""};
  FILE* f = std::fopen((folder + "/" + name).c_str(), "rb");
  if (f == nullptr) return tail;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  // A file of kLogTailBytes + 100 bytes is read from offset 100; a shorter one from 0.
  const long from = size > static_cast<long>(kLogTailBytes) ? size - kLogTailBytes : 0;
  std::fseek(f, from, SEEK_SET);
  std::string text(static_cast<std::size_t>(size - from), '\0');
  // Shrinks the text to what was really read, as the log may change between measuring and reading.
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  // A start beyond 0 probably falls inside a line, and the last argument tells LastLines so.
  tail.lines = LastLines(text, kLogLines, from > 0);
  return tail;
}

// Carries the view and its address across the asynchronous read. CheckBlankServerError creates it
// and OnBody frees it.
struct BodyCheck {
  WebKitWebView* view;  // a reference while the body is read
  std::string address;
};

void OnBody(GObject* resource, GAsyncResult* result, gpointer data) {
  // Owned here from the start, so that an error below frees it too.
  const std::unique_ptr<BodyCheck, void (*)(BodyCheck*)> check(static_cast<BodyCheck*>(data),
                                                               [](BodyCheck* c) {
                                                                 g_object_unref(c->view);
                                                                 delete c;
                                                               });
  gsize length = 0;
  const std::unique_ptr<guchar, void (*)(gpointer)> body(
      webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, nullptr),
      g_free);
  const char* now = webkit_web_view_get_uri(check->view);
  // Only while the view still shows that page.
  if (now != nullptr && check->address == now &&
      IsBlankServerError(500, std::string_view(reinterpret_cast<const char*>(body.get()),
                                               body != nullptr ? length : 0))) {
    std::vector<LogTail> logs;
    // In brand mode the list stays empty and no log file is opened.
    if (!g_brandMode) {
      for (const std::string& name : ServerLogNames())
        logs.push_back(ReadLogTail(g_logFolder, name));
    }
    Trace("server-error-page", check->address);
    const std::string page = ServerErrorPage(check->address, g_brandMode, logs);
    webkit_web_view_load_alternate_html(check->view, page.c_str(), check->address.c_str(), nullptr);
  }
}

}  // namespace

void SetErrorPageOptions(bool brandMode, const std::string& logFolder) {
  g_brandMode = brandMode;
  g_logFolder = logFolder;
}

// `why` is set in every case, and kOther remains when no test below matches. A missing error also
// counts as a failure worth a page.
bool FailureOfLoadError(const GError* error, LoadFailure* why) {
  *why = LoadFailure::kOther;
  if (error == nullptr) return true;
  // These errors mean that a load was stopped or taken over on purpose, so the caller should leave
  // the view as it is. Download errors are matched by their whole domain, whatever the code.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return false;
  }
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    *why = LoadFailure::kPortBlocked;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    *why = LoadFailure::kRefused;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND) ||
             error->domain == G_RESOLVER_ERROR) {
    *why = LoadFailure::kHostNotFound;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    *why = LoadFailure::kTimedOut;
  }
  return true;
}

gboolean RefuseBlockedPort(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) return FALSE;
  // An address GLib cannot parse is left to WebKit's normal handling.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return FALSE;
  const char* scheme = g_uri_get_scheme(parsed);
  const int port = g_uri_get_port(parsed);
  const bool blocked =
      port != -1 && scheme != nullptr &&
      (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
      BrowsersRefusePort(port);
  g_uri_unref(parsed);
  if (!blocked) return FALSE;
  // The navigation is dropped first, then the failure page is loaded. TRUE keeps WebKit from
  // applying its default decision as well.
  webkit_policy_decision_ignore(decision);
  ShowLoadFailure(view, LoadFailure::kPortBlocked, uri);
  return TRUE;
}

void ShowLoadFailure(WebKitWebView* view, LoadFailure why, const std::string& address) {
  Trace("failure-page", address);
  const std::string page = LoadFailurePage(why, address);
  // Passing the failed address as the content's URI makes the view go on reporting that address
  // instead of one for the generated page.
  webkit_web_view_load_alternate_html(view, page.c_str(), address.c_str(), nullptr);
}

void CheckBlankServerError(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (resource == nullptr) return;
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  if (response == nullptr || webkit_uri_response_get_status_code(response) != 500) return;
  const char* uri = webkit_web_view_get_uri(view);
  // The reference keeps the view alive until OnBody runs, even if its window closes meanwhile.
  auto* check = new BodyCheck{WEBKIT_WEB_VIEW(g_object_ref(view)), uri != nullptr ? uri : ""};
  webkit_web_resource_get_data(resource, nullptr, Guard<OnBody>, check);
}

}  // namespace sitebox::forms
