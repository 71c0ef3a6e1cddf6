#include "permission_rules.h"

#include <algorithm>
#include <cctype>

#include "shell_texts.h"

namespace sitebox {

namespace {

struct Origin {
  std::string scheme, host;
  int port = -1;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// scheme://[user@]host[:port]/...; false when the text is no such address.
bool ParseOrigin(std::string_view uri, Origin* out) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  out->scheme = Lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      port = rest.substr(close + 2);
    }
  } else if (const auto c = rest.find(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (host.empty()) return false;
  out->host = Lower(host);
  if (port.empty()) {
    out->port = out->scheme == "http" ? 80 : out->scheme == "https" ? 443 : -1;
  } else {
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    out->port = std::stoi(std::string(port));
  }
  return true;
}

bool IsLoopbackName(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

bool IsOwnSitePage(std::string_view uri, std::string_view ownSite) {
  Origin page, own;
  if (!ParseOrigin(uri, &page) || !ParseOrigin(ownSite, &own)) return false;
  if (page.scheme != own.scheme || page.port != own.port) return false;
  // An office's client shows the serving PC's site over HTTPS
  // (core/office_client.h): that host and port alone are its own.
  if (own.scheme == "https") return page.host == own.host;
  if (own.scheme != "http") return false;
  return page.host == own.host || (IsLoopbackName(page.host) && IsLoopbackName(own.host));
}

PermissionVerdict DecidePermission(SitePermission what, bool ownSite,
                                   std::optional<bool> answered) {
  if (!ownSite || what == SitePermission::kOther) return PermissionVerdict::kDeny;
  if (what == SitePermission::kNotifications) return PermissionVerdict::kAllow;
  if (answered) return *answered ? PermissionVerdict::kAllow : PermissionVerdict::kDeny;
  return PermissionVerdict::kAsk;
}

std::string PermissionQuestion(SitePermission what, std::string_view site) {
  std::string_view wants;
  switch (what) {
    case SitePermission::kNotifications:
      wants = "显示通知";
      break;
    case SitePermission::kLocation:
      wants = "获取您的位置";
      break;
    case SitePermission::kCamera:
      wants = "使用您的摄像头";
      break;
    case SitePermission::kMicrophone:
      wants = "使用您的麦克风";
      break;
    case SitePermission::kCameraAndMicrophone:
      wants = "使用您的摄像头和麦克风";
      break;
    case SitePermission::kScreen:
      wants = "共享您的屏幕";
      break;
    case SitePermission::kDeviceList:
      wants = "查看您的摄像头和麦克风列表";
      break;
    case SitePermission::kPointerLock:
      wants = "锁定鼠标指针";
      break;
    case SitePermission::kMediaKeys:
      wants = "播放受保护的媒体内容";
      break;
    case SitePermission::kClipboard:
      wants = "读取剪贴板";
      break;
    case SitePermission::kSiteData:
      wants = "访问它保存的数据";
      break;
    case SitePermission::kOther:
      wants = "使用一项浏览器功能";
      break;
  }
  return "网站 " + std::string(site) + " 请求" + std::string(wants) + "。\n\n是否允许？\n" +
         std::string(caption::kPermissionOncePerRun);
}

std::optional<bool> PermissionAnswers::Answer(SitePermission what) const {
  const auto it = answers_.find(what);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sitebox
