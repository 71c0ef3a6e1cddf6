/*
 * Checks the rules around an update feed: reading and writing its text, what a signature covers,
 * comparing versions, judging and resolving addresses, and when a check or a database upgrade is
 * due. Each test walks a table of inputs and expected answers, so a new rule is mostly a new row.
 * Header builds a valid feed that rows extend or damage. Refusals are matched by a piece of the
 * Chinese message, so rewording a message in the parser can fail a row here. The tests share
 * constants only and can run in any order.
 */
#include "update_feed.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

// 32 bytes as 64 lower-case hex digits. The table below has 64 capital 'A' and 63 'a' refused, so
// both case and length matter.
const std::string kSha(64, 'a');
// 64 bytes in base64: 86 characters carry 516 bits, four more than the 512 needed. Q stands for
// 16, binary 010000, so the four spare bits of the last character are zero. The row ending in R,
// 17 or 010001, sets one of them and is refused.
const std::string kSig = std::string(86, 'Q') + "==";

// `extra` lands right after the signature line, still inside the header. To add notes it must
// start with a line break, or bring one after its own keys, because the first empty line ends the
// header. The first line is 18 characters long with its line break, which is why a row below cuts
// it off with substr(18).
std::string Header(const std::string& extra = "") {
  return "sitebox-update: 1\nversion: 1.1\narchive: demo-1.1-update.tar.gz\nsize: 1234\nsha256: " +
         kSha + "\nsignature: " + kSig + "\n" + extra;
}

TEST(UpdateFeed, ParsesWhatPackageWritesAndRefusesEverythingElse) {
  std::string problem;
  const auto feed =
      ParseUpdateFeed(Header("page: https://example.com/get\n\nNotes\n\nline 2"), &problem);
  ASSERT_TRUE(feed) << problem;
  EXPECT_EQ(feed->version, "1.1");
  EXPECT_EQ(feed->archive, "demo-1.1-update.tar.gz");
  EXPECT_EQ(feed->size, 1234u);
  EXPECT_EQ(feed->sha256, kSha);
  EXPECT_EQ(feed->signature, kSig);
  EXPECT_EQ(feed->page, "https://example.com/get");
  // Only the first empty line separates header and notes; later ones belong to the notes.
  EXPECT_EQ(feed->notes, "Notes\n\nline 2");
  // Parsing with nullptr for the problem is allowed. The comparison is between parsed feeds, so
  // the written text need not match the input byte for byte.
  EXPECT_EQ(ParseUpdateFeed(UpdateFeedText(*feed), nullptr), feed);

  const struct {
    std::string text;
    bool ok;
    std::string problemHas;  // part of the problem for a refused text
  } cases[] = {
      // Line ends of another system, a byte order mark, no notes, blanks
      // around values and an unknown key are taken.
      {"\xEF\xBB\xBFsitebox-update: 1\r\nversion: 2.0\r\narchive: a\r\nsize: 1\r\nsha256: " + kSha +
           "\r\nsignature:   " + kSig + "  \r\nchannel: beta\r\n",
       true, ""},
      {Header(), true, ""},
      {"", false, "空"},
      {"sitebox-update: 2\n" + Header().substr(18), false, "第一行"},
      {"version: 1.1\n", false, "第一行"},
      {"sitebox-update: 1\nversion: 1.1\n", false, "archive"},
      {Header("version: 1.2\n"), false, "两次"},
      {Header("page:\n"), false, "page"},
      {Header("no colon here\n"), false, "名称"},
      {"sitebox-update: 1\nversion: 1.1a\narchive: a\nsize: 1\nsha256: " + kSha +
           "\nsignature: " + kSig + "\n",
       false, "版本"},
      {"sitebox-update: 1\nversion: 1..1\narchive: a\nsize: 1\nsha256: " + kSha +
           "\nsignature: " + kSig + "\n",
       false, "版本"},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: -1\nsha256: " + kSha +
           "\nsignature: " + kSig + "\n",
       false, "大小"},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: 0\nsha256: " + kSha +
           "\nsignature: " + kSig + "\n",
       false, "大小"},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: 18446744073709551616\nsha256: " + kSha +
           "\nsignature: " + kSig + "\n",
       false, "大小"},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: 1\nsha256: " + std::string(64, 'A') +
           "\nsignature: " + kSig + "\n",
       false, "SHA-256"},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: 1\nsha256: " + kSha.substr(1) +
           "\nsignature: " + kSig + "\n",
       false, "SHA-256"},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: 1\nsha256: " + kSha +
           "\nsignature: " + std::string(86, 'Q') + "A=\n",
       false, "签名"},
      // Bits past the 64 bytes would let two texts stand for one signature.
      {"sitebox-update: 1\nversion: 1.1\narchive: a\nsize: 1\nsha256: " + kSha +
           "\nsignature: " + std::string(85, 'Q') + "R==\n",
       false, "签名"},
      {Header("archive2: x\tb\n"), true, ""},
      {"sitebox-update: 1\nversion: 1.1\narchive: a\x01"
       "b\nsize: 1\nsha256: " +
           kSha + "\nsignature: " + kSig + "\n",
       false, "控制"},
      {Header("x: " + std::string(kMaxUpdateFeedHeader, 'x') + "\n"), false, "64 KiB"},
      {Header("\n" + std::string(kMaxUpdateFeedNotes + 1, 'n')), false, "64 KiB"},
      {Header("\n" + std::string(kMaxUpdateFeedNotes, 'n')), true, ""},
  };
  for (const auto& c : cases) {
    // The trace is cut to 120 characters because some rows hold texts longer than the header or
    // notes limit.
    SCOPED_TRACE(c.text.substr(0, 120));
    std::string why;
    const auto parsed = ParseUpdateFeed(c.text, &why);
    EXPECT_EQ(parsed.has_value(), c.ok) << why;
    if (!c.ok) {
      // The reason is looked at for refused texts only; accepted rows leave problemHas empty.
      EXPECT_NE(why.find(c.problemHas), std::string::npos) << why;
    }
    if (parsed) {
      // What was accepted must survive being written and read again. A feed without a page is
      // among these rows, and since "page:" without a value is refused, the writer cannot put out
      // an empty page line.
      EXPECT_EQ(ParseUpdateFeed(UpdateFeedText(*parsed), nullptr), parsed);
    }
  }
}

TEST(UpdateFeed, TheSignedTextCoversEverythingAUserIsShownOrGiven) {
  UpdateFeed feed;
  feed.version = "1.1";
  feed.archive = "a.tar.gz";
  feed.size = 10;
  feed.sha256 = kSha;
  feed.page = "https://example.com/";
  feed.notes = "n";
  // Taken while the signature is still empty, as it is when a feed is about to be signed.
  const std::string base = UpdateSignedText(feed);
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the rows must not capture anything.
    void (*change)(UpdateFeed&);
    bool covered;
  } changes[] = {
      {"version", [](UpdateFeed& f) { f.version = "1.2"; }, true},
      {"size", [](UpdateFeed& f) { f.size = 11; }, true},
      {"sha256", [](UpdateFeed& f) { f.sha256[0] = 'b'; }, true},
      {"page", [](UpdateFeed& f) { f.page = "https://evil.example/"; }, true},
      {"notes", [](UpdateFeed& f) { f.notes = "n2"; }, true},
      // The name only says where the bytes are; the checksum covers them.
      {"archive", [](UpdateFeed& f) { f.archive = "b.tar.gz"; }, false},
      {"signature", [](UpdateFeed& f) { f.signature = kSig; }, false},
  };
  for (const auto& c : changes) {
    // A fresh copy for each row, so that a difference comes from that row's change alone.
    UpdateFeed changed = feed;
    c.change(changed);
    // Works both ways: a covered field that leaves the text alone fails, and so does an uncovered
    // one that alters it. If the signature were covered, storing it in the feed would change the
    // text it was made for.
    EXPECT_EQ(UpdateSignedText(changed) != base, c.covered) << c.what;
  }
}

TEST(UpdateFeed, VersionsCompareByNumberPartByPart) {
  const struct {
    const char* a;
    const char* b;
    // Exactly -1, 0 or 1, not just the sign, since the result is compared for equality. Parts
    // count as numbers: 1.10 is above 1.9 because 10 > 9, and 1.2beta is below 1.10 because 2 < 10
    // decides before the letters do. Missing parts count as 0. The 20-digit row exceeds 64 bits,
    // so parts cannot simply be converted to an integer of that size.
    int order;
  } cases[] = {
      {"1.0", "1.0", 0},
      {"1", "1.0.0", 0},
      {"1.10", "1.9", 1},
      {"1.1", "1.0.9", 1},
      {"2", "10", -1},
      {"01.2", "1.2", 0},
      {"1.0.1", "1.0", 1},
      {"", "0", 0},
      {"99999999999999999999.1", "99999999999999999999", 1},
      {"1.0a", "1.0", 1},
      {"1.0a", "1.0b", -1},
      {"1.2beta", "1.10", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the two sides must turn the sign, so each row tests both directions.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(UpdateFeed, AddressesOnlyEncryptedOrOnThisMachine) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/feed", true},
      {"HTTPS://Example.com:8443/x?y", true},
      {"http://127.0.0.1:8080/feed", true},
      {"http://127.255.3.4/feed", true},
      {"http://localhost/feed", true},
      {"http://LOCALHOST:99/feed", true},
      {"http://[::1]:8080/feed", true},
      {"file:///srv/share/feed", true},
      {"http://example.com/feed", false},
      {"http://128.0.0.1/feed", false},
      {"http://127.0.0.1.example.com/feed", false},
      {"http://localhost.example.com/feed", false},
      {"http://127.0.0.1@example.com/feed", false},  // the host is after the user part
      {"http://[::2]/feed", false},
      {"http://127.0.0.256/", false},
      {"http://0x7f.0.0.1/", false},
      {"ftp://example.com/feed", false},
      {"https:///feed", false},
      {"https://exa mple.com/", false},
      {"file:relative", false},
      {"example.com/feed", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateUrlProblem(c.url).empty(), c.ok) << c.url << ": " << UpdateUrlProblem(c.url);
  }
}

TEST(UpdateFeed, ArchiveAddressesResolveAgainstTheFeed) {
  const struct {
    const char* feed;
    const char* ref;
    // The reference replaces what follows the last '/' of the feed's path. The feed's query is
    // dropped and the reference's own is kept. Each ".." removes one folder and stops at the root:
    // from /a/f, "../../../d.tgz" gives /d.tgz. A reference with its own scheme comes back
    // unchanged.
    const char* resolved;
  } cases[] = {
      {"https://h.example/a/b/demo.feed", "demo.tar.gz", "https://h.example/a/b/demo.tar.gz"},
      {"https://h.example/a/b/demo.feed?x=1", "d.tgz?v=2", "https://h.example/a/b/d.tgz?v=2"},
      {"https://h.example/a/b/", "../c/d.tgz", "https://h.example/a/c/d.tgz"},
      {"https://h.example/a/b/f", "./d.tgz", "https://h.example/a/b/d.tgz"},
      {"https://h.example/a/f", "../../../d.tgz", "https://h.example/d.tgz"},
      {"https://h.example:8443/a/f", "/top/d.tgz", "https://h.example:8443/top/d.tgz"},
      {"https://h.example/a/f", "//cdn.example/d.tgz", "https://cdn.example/d.tgz"},
      {"https://h.example/a/f", "https://cdn.example/d.tgz", "https://cdn.example/d.tgz"},
      {"https://h.example", "d.tgz", "https://h.example/d.tgz"},
      {"file:///srv/share/demo.feed", "demo.tar.gz", "file:///srv/share/demo.tar.gz"},
      {"http://127.0.0.1:9/u/feed", "file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUpdateUrl(c.feed, c.ref), c.resolved) << c.feed << " + " << c.ref;
  }
}

TEST(UpdateFeed, ChecksOnceADay) {
  // A fixed time passed in as an argument, so the result does not depend on the machine's clock.
  const std::int64_t now = 1'700'000'000;
  const struct {
    std::int64_t last;
    // The limit itself counts as due: exactly one interval ago is true, one second less is false.
    // Zero, negative and future times are due as well.
    bool due;
  } cases[] = {
      {0, true},
      {-5, true},
      {now, false},
      {now - kUpdateCheckInterval + 1, false},
      {now - kUpdateCheckInterval, true},
      {now + 3600, true},  // the clock was set back
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateCheckDue(c.last, now), c.due) << c.last;
}

TEST(UpdateFeed, TheDataNeedsTheServersUpgradeOnlyForANewerServer) {
  const std::string line =
      "/p/bin/mysql/bin/mysqld  Ver 10.11.6-MariaDB-0+deb12u1 for debian-linux-gnu on x86_64";
  // The number is found both after a path and "Ver" and at the start of a bare version; the suffix
  // from "-MariaDB" on is dropped.
  EXPECT_EQ(DatabaseServerVersion(line), "10.11.6");
  EXPECT_EQ(DatabaseServerVersion("10.5.19-MariaDB\n"), "10.5.19");
  EXPECT_EQ(DatabaseServerVersion("garbage"), "");
  const struct {
    // An empty text and no value differ: the first asks for the upgrade, the second does not.
    std::optional<std::string> info;
    bool needed;
  } cases[] = {
      {"10.11.6-MariaDB", false},
      {"10.11.6-MariaDB\n", false},
      {"10.5.19-MariaDB", true},
      {"10.11.10-MariaDB", false},
      {"", true},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The server is 10.11.6 in each row. 10.5.19 needs the upgrade because 5 < 11, while 10.11.10
    // does not, since the data is then not older than the server.
    EXPECT_EQ(DatabaseNeedsUpgrade(line, c.info), c.needed) << c.info.value_or("(none)");
  }
  // Without a known server version no upgrade is asked for, even though the data names one.
  EXPECT_FALSE(DatabaseNeedsUpgrade("", std::string("10.5.1")));
}

}  // namespace
}  // namespace sitebox
