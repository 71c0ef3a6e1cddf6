// The author's error page quotes the ends of the servers' logs, which hold
// whatever a site's scripts and its visitors' requests put there, and the
// failure pages quote the address the page was loaded from. Input: an
// address on the first line, then the text of a log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure_page.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  const std::string_view address = in.substr(0, nl);
  const std::string_view log =
      nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  const std::string lines = LastLines(log, kLogLines, size % 2 == 0);
  // The tail is a tail: it ends the log.
  if (!log.ends_with(lines)) __builtin_trap();
  const std::string escaped = HtmlEscape(lines);
  // Nothing of the quoted text can open markup or end the C string early.
  if (escaped.find_first_of(std::string_view("<>\"'\0", 5)) != std::string::npos) __builtin_trap();
  const std::string pages[] = {ServerErrorPage(address, false, {{"error.log", lines}}),
                               LoadFailurePage(LoadFailure::kRefused, address)};
  for (const std::string& page : pages) {
    if (page.find('\0') != std::string::npos) __builtin_trap();
    // The page's own markup only: one script-bearing button, no script
    // element from the input.
    if (page.find("<script") != std::string::npos) __builtin_trap();
  }
  return 0;
}
