#include "site_data.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "KelClass.h"
#include "features/download_manager.h"
#include "port_move.h"
#include "site_access.h"
#include "trace.h"
#include "web_extension/port_move_message.h"

namespace sitebox::forms {

namespace {

WebKitWebContext* g_context = nullptr;
// Where the site is shown (ShowSiteAtHomePort), and whether the context's
// web processes load the extension that does it.
PortMove g_move;
bool g_moveExtension = false;

GVariant* PortMoveVariant(const PortMove& move) {
  GVariantBuilder hosts;
  g_variant_builder_init(&hosts, G_VARIANT_TYPE("as"));
  for (const std::string& h : move.hosts) g_variant_builder_add(&hosts, "s", h.c_str());
  return g_variant_new(kPortMoveType, move.home, move.served, &hosts);
}

// The extension goes into a folder of the work folder, which is private to
// this user and removed at the end of the run: WebKit loads extensions only
// from a folder, and the executable carries this one as it carries the
// windows module.
void LoadPortMoveExtension(WebKitWebContext* context) {
  if (!g_move.Active()) return;
  const std::string work = TKel::GetWorkDir();
  const std::optional<std::string> bytes = TKel::LoadDataResource(kPortMoveExtensionResource);
  if (work.empty() || !bytes) {
    Trace("port-move", "no extension");
    return;
  }
  const std::string folder = work + "/webextension";
  if (mkdir(folder.c_str(), 0700) != 0 && !TKel::DirectoryExists(folder)) return;
  try {
    TKel::WriteFileText(folder + "/" + kPortMoveExtensionFile, *bytes);
  } catch (...) {
    // Without it the site shows at this run's port alone, as the product
    // did before it had one.
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, PortMoveVariant(g_move));
  g_moveExtension = true;
  Trace("port-move", std::to_string(g_move.home) + " to " + std::to_string(g_move.served));
}

WebKitWebContext* NewSiteWebContext() {
  const std::string data = TKel::GetSiteDataDir();
  const std::string work = TKel::GetWorkDir();
  // Without a private place for either, the site keeps everything in memory
  // only, as a browser's private window does.
  if (data.empty() || work.empty()) return webkit_web_context_new_ephemeral();
  // The cache is for this run only: the work folder holds it and is removed
  // at the end. What a site stores on purpose (logins, settings, offline
  // data) stays, as it would in the user's browser profile.
  const std::string cache = work + "/webcache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Cookies are kept in memory unless given a file; the product's own
  // folder holds them, beside the site's storage.
  const std::string cookies = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);
  return context;
}

// WebKit's processes that this one started (network, web and other helpers);
// the servers, also children of ours, are not among them.
std::vector<std::uint32_t> WebKitHelpers() {
  std::vector<std::uint32_t> helpers;
  const std::uint32_t self = TKel::GetCurrentPid();
  for (std::uint32_t pid : TKel::FindProcessFamily(0, {self})) {
    if (pid == self) continue;
    const std::string exe = TKel::GetProcessImagePath(pid);
    if (exe.compare(exe.rfind('/') + 1, 6, "WebKit") == 0) helpers.push_back(pid);
  }
  return helpers;
}

}  // namespace

WebKitWebContext* SiteWebContext() {
  if (g_context == nullptr) {
    g_context = NewSiteWebContext();
    LoadPortMoveExtension(g_context);
    WatchDownloads(g_context);
  }
  return g_context;
}

void ShowSiteAtHomePort(const ServerStack& stack) {
  PortMove move{stack.HomePort(), stack.WebPort(), stack.SiteHosts};
  if (move.home == g_move.home && move.served == g_move.served && move.hosts == g_move.hosts) {
    return;
  }
  g_move = std::move(move);
  if (g_context == nullptr || !g_moveExtension) return;
  // Web processes started from now on get the new ports at their start, the
  // running ones by message.
  webkit_web_context_set_web_extensions_initialization_user_data(g_context,
                                                                 PortMoveVariant(g_move));
  webkit_web_context_send_message_to_all_extensions(
      g_context, webkit_user_message_new(kPortMoveMessage, PortMoveVariant(g_move)));
}

namespace {

// The cookie additions WebKit has not confirmed yet, and what was last put.
int g_keyPending = 0;
std::pair<int, std::string> g_keyPlaced;

}  // namespace

namespace {

// Hands `cookie` to WebKit's store; g_keyPending counts it until WebKit
// confirms.
void BeginPlacingCookie(SoupCookie* cookie) {
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(SiteWebContext()));
  ++g_keyPending;
  webkit_cookie_manager_add_cookie(
      cookies, cookie, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        --g_keyPending;
      },
      nullptr);
}

// The network process answers within milliseconds; the main loop carries
// its answers.
void AwaitPlacedCookies() {
  while (g_keyPending > 0) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

void BeginPlacingSiteKeyCookie(int port, const std::string& key) {
  if (key.empty() || port <= 0 || g_keyPlaced == std::make_pair(port, key)) return;
  g_keyPlaced = {port, key};
  const std::string name = SiteKeyCookie(port);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SoupCookie* cookie = soup_cookie_new(name.c_str(), key.c_str(), host, "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    BeginPlacingCookie(cookie);
    soup_cookie_free(cookie);
  }
}

void PlaceSiteKeyCookie(int port, const std::string& key) {
  BeginPlacingSiteKeyCookie(port, key);
  AwaitPlacedCookies();
}

void PlaceCookie(SoupCookie* cookie) {
  BeginPlacingCookie(cookie);
  AwaitPlacedCookies();
}

void EndSiteWebContext(std::chrono::milliseconds limit) {
  if (g_context == nullptr) return;
  const auto start = std::chrono::steady_clock::now();
  // A cookie still on its way (a quit during the start-up) would be
  // answered into a store that is gone: its answer is awaited first.
  while (g_keyPending > 0 && std::chrono::steady_clock::now() - start < limit) {
    g_main_context_iteration(nullptr, FALSE);
    if (g_keyPending > 0) g_usleep(1000);
  }
  g_object_unref(g_context);
  g_context = nullptr;
  g_moveExtension = false;
  // The main loop runs meanwhile: it carries WebKit's goodbye to its
  // processes and reaps them.
  std::size_t left = 0;
  while ((left = WebKitHelpers().size()) > 0 && std::chrono::steady_clock::now() - start < limit) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  if (TraceEnabled()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    Trace("webkit-ended", std::to_string(ms.count()) + " ms, " + std::to_string(left) + " left");
  }
}

}  // namespace sitebox::forms
