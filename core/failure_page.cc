/*
 * Builds, as HTML strings, the pages shown when a load fails or the server answers with a blank
 * error. Both page builders start from PageHead, add escaped text and end with a button that loads
 * the address again. Text shown on the page goes through HtmlEscape, while the address inside the
 * button's script goes through ScriptString. IsBlankServerError tells whether an answer calls for
 * ServerErrorPage, and LastLines trims log text to a size worth showing. Nothing here keeps state
 * between calls.
 */
#include "failure_page.h"

#include "shell_texts.h"

namespace sitebox {

std::string_view FailureReason(LoadFailure why) {
  switch (why) {
    case LoadFailure::kRefused:
      return caption::kRefused;
    case LoadFailure::kHostNotFound:
      return caption::kHostNotFound;
    case LoadFailure::kPortBlocked:
      return caption::kPortBlocked;
    case LoadFailure::kTimedOut:
      return caption::kTimedOut;
    case LoadFailure::kCrashed:
      return caption::kCrashed;
    case LoadFailure::kGraphics:
      return caption::kGraphicsCrashed;
    case LoadFailure::kOther:
      // Leaves the switch, so this case and a value outside the enumeration both get the general
      // text below it.
      break;
  }
  return caption::kOtherFailure;
}

// The frame of every page of ours: plain, in the system's font, readable at
// any zoom.
std::string PageHead(std::string_view title) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
         "</title><style>"
         "body{font-family:sans-serif;margin:2em 3em;color:#222}"
         "h1{font-size:1.4em;font-weight:normal}"
         "p.address{color:#555;word-break:break-all}"
         "pre{background:#f4f4f4;border:1px solid #ccc;padding:.5em;white-space:pre-wrap;"
         "word-break:break-all;font-size:.85em}"
         "button{font-size:1em;padding:.3em 1.5em}"
         "</style></head><body>";
}

// A JavaScript string literal for `text`, safe inside an HTML attribute.
std::string ScriptString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes would compare as negative and be escaped one by one, which
    // a script reads as separate characters; unsigned, they pass through whole.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || u < 0x20) {
      char buf[8];
      static constexpr char kHex[] = "0123456789abcdef";
      // An apostrophe, 0x27, becomes \x27. The HTML parser decodes entities in an attribute before
      // the script runs, so &#39; would turn back into a quote and end the literal early; a hex
      // escape survives that step.
      buf[0] = '\\';
      buf[1] = 'x';
      buf[2] = kHex[u >> 4];
      buf[3] = kHex[u & 0xF];
      out.append(buf, 4);
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        // The cast keeps the bytes of UTF-8 characters, which are 0x80 and above.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
        break;
    }
  }
  return out;
}

std::string LoadFailurePage(LoadFailure why, std::string_view address) {
  return PageHead(caption::kFailedTitle) + "<h1>" + HtmlEscape(caption::kFailedTitle) +
         "</h1><p id=\"reason\">" + HtmlEscape(FailureReason(why)) + "</p><p class=\"address\">" +
         HtmlEscape(caption::kAddress) + " " + HtmlEscape(address) +
         "</p><p><button id=\"retry\" onclick=\"location.replace(" + ScriptString(address) +
         ")\">" + HtmlEscape(caption::kRetry) + "</button></p></body></html>";
}

std::string LastLines(std::string_view text, std::size_t count, bool cut) {
  if (cut) {
    const auto nl = text.find('\n');
    // A cut text without any line break is one partial line, so nothing of it remains.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  if (count == 0 || text.empty()) return {};
  // Walk back over the line ends before each of the last `count` lines; the
  // text's final line end belongs to its last line.
  std::size_t pos = text.back() == '\n' ? text.size() - 1 : text.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // At pos 0 the subtraction would wrap round and search the whole text again. With "a\nb\nc\n"
    // and count 2, pos starts at 5, the breaks found are at 3 and 1, and start ends at 2, giving
    // "b\nc\n".
    const auto nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    if (nl == std::string_view::npos) {
      start = 0;
      break;
    }
    start = nl + 1;
    pos = nl;
  }
  return std::string(text.substr(start));
}

std::vector<std::string> ServerLogNames() {
  return {"error.log"};
}

bool IsBlankServerError(int status, std::string_view body) {
  // The engine hands an empty body over as a single NUL.
  static constexpr std::string_view kBlank(" \t\r\n\0", 5);
  return status == 500 && body.find_first_not_of(kBlank) == std::string_view::npos;
}

std::string ServerErrorPage(std::string_view address, bool brandMode,
                            const std::vector<LogTail>& logs) {
  std::string page = PageHead(caption::kServerErrorTitle) + "<h1>" +
                     HtmlEscape(caption::kServerErrorTitle) + "</h1>";
  // In brand mode the logs are ignored, even when the caller passes some.
  if (brandMode) {
    page += "<p id=\"reason\">" + HtmlEscape(caption::kServerErrorPlain) + "</p>";
  } else {
    page += "<p id=\"reason\">" + HtmlEscape(caption::kServerErrorLogs) + "</p>";
    for (const LogTail& log : logs) {
      page += "<p>" + HtmlEscape(log.name) + "</p><pre class=\"log\">" +
              HtmlEscape(log.lines.empty() ? std::string(caption::kNoLogLines) : log.lines) +
              "</pre>";
    }
  }
  page += "<p class=\"address\">" + HtmlEscape(caption::kAddress) + " " + HtmlEscape(address) +
          "</p><p><button id=\"retry\" onclick=\"location.replace(" + ScriptString(address) +
          ")\">" + HtmlEscape(caption::kRetry) + "</button></p></body></html>";
  return page;
}

}  // namespace sitebox
