/*
 * Builds and parses the show request under one shared id rule, so what ShowWindowRequest writes
 * ParseShowWindowRequest reads back, and an unusable id costs the sender only the id.
 */
#include "instance_request.h"

#include <algorithm>

namespace sitebox {

namespace {

constexpr std::string_view kShow = "show";
constexpr std::size_t kMaxStartupId = 200;

// The id goes to the window system as it is, so only plain characters pass.
bool UsableStartupId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxStartupId &&
         std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::string ShowWindowRequest(std::string_view startupId) {
  std::string request(kShow);
  if (UsableStartupId(startupId)) request.append(" ").append(startupId);
  return request;
}

std::optional<std::string> ParseShowWindowRequest(std::string_view message) {
  if (message == kShow) return std::string();
  if (!message.starts_with(kShow) || message.size() <= kShow.size() ||
      message[kShow.size()] != ' ') {
    return std::nullopt;
  }
  const std::string_view id = message.substr(kShow.size() + 1);
  // This also turns away "show " with nothing after it, since an empty id is not usable; the bare
  // "show" was accepted above.
  if (!UsableStartupId(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace sitebox
