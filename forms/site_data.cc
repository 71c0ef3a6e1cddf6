#include "site_data.h"

#include <string>

#include "KelClass.h"
#include "download_manager.h"

namespace sitebox::forms {

namespace {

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

}  // namespace

WebKitWebContext* SiteWebContext() {
  static WebKitWebContext* const context = [] {
    WebKitWebContext* c = NewSiteWebContext();
    WatchDownloads(c);
    return c;
  }();
  return context;
}

}  // namespace sitebox::forms
