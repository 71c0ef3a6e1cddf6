// The web context every browser view of the process shares, with the site's
// cookies, local storage and IndexedDB kept between runs in the product's
// own data folder (TKel::GetSiteDataDir) and its cache in the work folder,
// which goes at the end of the run.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>

namespace sitebox::forms {

WebKitWebContext* SiteWebContext();
// Lets go of the context once every view is gone, and waits, up to `limit`,
// until WebKit's helper processes have ended. The network process writes the
// site's cookies and local storage as it closes, and fills the cache in the
// work folder until then: the work folder may only go after it, or the cache
// would bring it back.
void EndSiteWebContext(std::chrono::milliseconds limit);

}  // namespace sitebox::forms
