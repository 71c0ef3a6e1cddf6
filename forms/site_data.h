// The web context every browser view of the process shares, with the site's
// cookies, local storage and IndexedDB kept between runs in the product's
// own data folder (TKel::GetSiteDataDir) and its cache in the work folder,
// which goes at the end of the run.
#pragma once

#include <webkit2/webkit2.h>

namespace sitebox::forms {

WebKitWebContext* SiteWebContext();

}  // namespace sitebox::forms
