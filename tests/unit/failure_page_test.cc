/*
 * Checks the HTML pages shown when a page fails to load or the server answers with a blank error,
 * together with the helpers they rely on: escaping, taking the last lines of a log and recognising
 * a blank error. The pages are searched for fragments, so layout may change freely while captions,
 * escaped addresses and the hiding of logs in a branded product stay fixed.
 */
#include "failure_page.h"

#include <gtest/gtest.h>

#include <string>

#include "shell_texts.h"

namespace sitebox {
namespace {

bool Has(const std::string& page, std::string_view part) {
  return page.find(part) != std::string::npos;
}

TEST(HtmlEscapeTest, MarkupBecomesEntitiesAndControlCharactersGo) {
  EXPECT_EQ(HtmlEscape("<b class=\"x\">Tom & 'Jerry'</b>"),
            "&lt;b class=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/b&gt;");
  // The length 13 is needed because the text holds a NUL. Only the NUL and the escape byte go; the
  // printable "[31m" after it stays, as do tab, carriage return and line feed.
  EXPECT_EQ(HtmlEscape(std::string("a\0b\x1b[31mc\td\r\n", 13)), "ab[31mc\td\r\n");
  // UTF-8 text passes unchanged, so bytes above 0x7f must not be taken for control characters.
  EXPECT_EQ(HtmlEscape("服务器"), "服务器");
}

TEST(LoadFailurePageTest, SaysWhatFailedWhereAndOffersRetry) {
  const struct {
    LoadFailure why;
    std::string_view reason;
  } cases[] = {
      {LoadFailure::kRefused, caption::kRefused},
      {LoadFailure::kHostNotFound, caption::kHostNotFound},
      {LoadFailure::kPortBlocked, caption::kPortBlocked},
      {LoadFailure::kTimedOut, caption::kTimedOut},
      {LoadFailure::kCrashed, caption::kCrashed},
      {LoadFailure::kGraphics, caption::kGraphicsCrashed},
      {LoadFailure::kOther, caption::kOtherFailure},
  };
  for (const auto& c : cases) {
    const std::string page = LoadFailurePage(c.why, "http://127.0.0.1:8080/a?b=1&c=2");
    EXPECT_TRUE(Has(page, "<title>" + std::string(caption::kFailedTitle) + "</title>"));
    EXPECT_TRUE(Has(page, c.reason)) << static_cast<int>(c.why);
    EXPECT_TRUE(Has(page, "http://127.0.0.1:8080/a?b=1&amp;c=2"));
    EXPECT_TRUE(Has(page, caption::kRetry));
  }
}

// The address stands inside a quoted script string, where HTML entities alone would not do. Quotes
// and angle brackets become \x escapes, so "alert(1)" remains as plain text within the string.
TEST(LoadFailurePageTest, AnAddressCannotBreakOutOfTheRetryScript) {
  const std::string evil = "http://h/'),alert(1),('\"><script>alert(2)</script>";
  const std::string page = LoadFailurePage(LoadFailure::kOther, evil);
  EXPECT_FALSE(Has(page, "<script>"));
  EXPECT_FALSE(Has(page, "'),alert(1)"));
  EXPECT_TRUE(Has(page, "location.replace('http://h/\\x27),alert(1),(\\x27\\x22\\x3e"));
}

// With `cut` set, everything up to the first line end is dropped before lines are counted, since
// it may be half a line; a text without any line end then gives nothing.
TEST(LastLinesTest, TakesTheEndOfTheLog) {
  const struct {
    std::string_view text;
    std::size_t count;
    bool cut;
    std::string_view lines;
  } cases[] = {
      {"a\nb\nc\n", 2, false, "b\nc\n"},
      {"a\nb\nc", 2, false, "b\nc"},  // a last line without its line end
      {"a\nb\n", 5, false, "a\nb\n"},
      {"a\nb\n", 0, false, ""},
      {"", 3, false, ""},
      {"\n\n\n", 2, false, "\n\n"},
      {"rtial\nb\nc\n", 5, true, "b\nc\n"},  // a tail starts inside a line
      {"no line end at all", 3, true, ""},
      {"x\r\ny\r\n", 1, false, "y\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LastLines(c.text, c.count, c.cut), c.lines) << c.text << " " << c.count;
  }
}

// Blank means empty or nothing but white space and NUL bytes, and only status 500 counts. A 500
// with a body keeps its own message.
TEST(ServerErrorPageTest, OnlyAnEmptyFiveHundredIsABlankServerError) {
  EXPECT_TRUE(IsBlankServerError(500, ""));
  EXPECT_TRUE(IsBlankServerError(500, " \r\n"));
  EXPECT_TRUE(IsBlankServerError(500, std::string_view("\0", 1)));
  EXPECT_FALSE(IsBlankServerError(500, "<b>Fatal error</b>"));
  EXPECT_FALSE(IsBlankServerError(200, ""));
  EXPECT_FALSE(IsBlankServerError(502, ""));
}

// The flag decides whether log names and lines appear. The author's page escapes log text and puts
// a note in place of an empty log.
TEST(ServerErrorPageTest, TheAuthorSeesTheLogsABrandedProductAPlainMessage) {
  const std::vector<LogTail> logs = {
      {"error.log", "PHP Fatal error:  Uncaught Error: <oops> in /www/a.php:3\n"},
      {"other.log", ""}};
  const std::string author = ServerErrorPage("http://127.0.0.1/a.php", false, logs);
  EXPECT_TRUE(Has(author, caption::kServerErrorLogs));
  EXPECT_TRUE(Has(author, "error.log"));
  EXPECT_TRUE(Has(author, "Uncaught Error: &lt;oops&gt; in /www/a.php:3"));
  EXPECT_TRUE(Has(author, caption::kNoLogLines));
  EXPECT_TRUE(Has(author, "http://127.0.0.1/a.php"));

  const std::string brand = ServerErrorPage("http://127.0.0.1/a.php", true, logs);
  EXPECT_TRUE(Has(brand, caption::kServerErrorPlain));
  EXPECT_FALSE(Has(brand, "Uncaught"));
  EXPECT_FALSE(Has(brand, "error.log"));
  EXPECT_TRUE(Has(brand, caption::kRetry));
}

}  // namespace
}  // namespace sitebox
