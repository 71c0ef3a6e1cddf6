// Which of the browser's powers a page may use. The product's own site (the
// web server's current address) may show desktop notifications, and may use
// the other powers (location, camera, microphone, ...) once the user has
// agreed, asked once per run; every other site is refused without a word.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sitebox {

// What a page asked for.
enum class SitePermission {
  kNotifications,
  kLocation,
  kCamera,
  kMicrophone,
  kCameraAndMicrophone,
  kScreen,       // sharing the screen or a window
  kDeviceList,   // the names of the cameras and microphones
  kPointerLock,  // taking the mouse pointer
  kMediaKeys,    // protected media playback
  kClipboard,    // reading the clipboard
  kSiteData,     // a framed site's access to its own stored data
  kOther,
};

enum class PermissionVerdict { kAllow, kDeny, kAsk };

// True when `uri` is a page of the product's own site: http, and the host
// and port of `ownSite` (the web server's current address, "http://HOST:PORT").
// The loopback names reach the same server, so a page under any of them
// counts as well; any other host, scheme or port does not. An office's
// client's own site is the serving PC's, "https://HOST:PORT": exactly that
// host and port over https.
bool IsOwnSitePage(std::string_view uri, std::string_view ownSite);

// What to do with a request. Notifications need no question: the product's
// own site has them, others never. The other powers are the user's to grant
// to the product's own site; `answered` holds the answer the user gave to
// the same question earlier in this run, which stands for the rest of it.
PermissionVerdict DecidePermission(SitePermission what, bool ownSite, std::optional<bool> answered);

// The question the user is asked, naming the site and what it wants, in
// the product's language.
std::string PermissionQuestion(SitePermission what, std::string_view site);

// The user's answers of this run, one per kind of request.
class PermissionAnswers {
 public:
  std::optional<bool> Answer(SitePermission what) const;
  void Remember(SitePermission what, bool allowed) { answers_[what] = allowed; }
  void Forget() { answers_.clear(); }

 private:
  std::map<SitePermission, bool> answers_;
};

}  // namespace sitebox
