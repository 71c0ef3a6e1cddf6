// The update feed comes from a web server or a file share the product does
// not control. Input: the feed's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update_feed.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const auto feed = ParseUpdateFeed(text, &problem);
  if (!feed) {
    if (problem.empty()) __builtin_trap();
    return 0;
  }
  // What /package writes of a feed reads back as the same feed, and the
  // signed text is made of nothing the parser let through unchecked.
  if (ParseUpdateFeed(UpdateFeedText(*feed), nullptr) != feed) __builtin_trap();
  (void)UpdateSignedText(*feed);
  (void)CompareVersions(feed->version, "1.0");
  const std::string url = ResolveUpdateUrl("https://example.com/a/feed", feed->archive);
  (void)UpdateUrlProblem(url);
  (void)UpdateUrlProblem(feed->archive);
  if (!feed->page.empty()) (void)UpdateUrlProblem(feed->page);
  return 0;
}
