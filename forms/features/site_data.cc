#include "site_data.h"

#include <string>
#include <vector>

#include "KelClass.h"
#include "features/download_manager.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

WebKitWebContext* g_context = nullptr;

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
    WatchDownloads(g_context);
  }
  return g_context;
}

void EndSiteWebContext(std::chrono::milliseconds limit) {
  if (g_context == nullptr) return;
  g_object_unref(g_context);
  g_context = nullptr;
  const auto start = std::chrono::steady_clock::now();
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
