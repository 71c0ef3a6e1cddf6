// The pages the browser shows in place of a page that could not be shown:
// a load that failed, a page whose web process kept crashing, and a PHP page
// that ended with an HTTP 500 and nothing to show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

enum class LoadFailure {
  kRefused,
  kHostNotFound,
  kPortBlocked,
  kTimedOut,
  kCrashed,
  kGraphics,
  kOther
};

// Text for an HTML page: the markup characters as entities, NUL and the
// control characters but tab and line breaks dropped (the page is handed on
// as a C string).
std::string HtmlEscape(std::string_view text);

// The opening of every page of ours up to <body>: plain, in the system's
// font, readable at any zoom, titled `title`.
std::string PageHead(std::string_view title);
// A JavaScript string literal for `text`, safe inside an HTML attribute.
std::string ScriptString(std::string_view text);

// Why a load failed, in the words of its failure page.
std::string_view FailureReason(LoadFailure why);

// The page for a load that failed: what failed, the address, and a Retry
// button that loads the address again. Its title is caption::kFailedTitle.
std::string LoadFailurePage(LoadFailure why, std::string_view address);

// The last `count` lines of `text`, without a partial first line when `text`
// is the tail of a longer file (`cut`); line breaks kept, a last line
// without one included.
std::string LastLines(std::string_view text, std::size_t count, bool cut);

// How many lines of each log the author's error page shows, and how much of
// the end of each log file is read to find them.
inline constexpr std::size_t kLogLines = 30;
inline constexpr std::size_t kLogTailBytes = 16 * 1024;
// The logs in the work folder that say why a PHP page failed: the web
// server's, which holds PHP's messages too, since PHP runs inside it.
std::vector<std::string> ServerLogNames();

struct LogTail {
  std::string name;   // the file's name, as shown
  std::string lines;  // its last lines
};
// An HTTP 500 whose body is empty (or blank): PHP ended with a fatal error
// while not showing errors. The view would show a white page.
bool IsBlankServerError(int status, std::string_view body);
// The page for such an answer. In brand mode (a shipped product) a plain
// message; for the author, the logs' last lines as well.
std::string ServerErrorPage(std::string_view address, bool brandMode,
                            const std::vector<LogTail>& logs);

}  // namespace sitebox
