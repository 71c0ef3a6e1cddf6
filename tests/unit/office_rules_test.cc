/*
 * Checks the rules of the serving side: when it serves, how pairing codes are made and guarded,
 * how requests and forms are read, how devices are stored, and which web server lines result. The
 * functions get text in and give text or small structs back. PairingGate is the exception, as it
 * remembers wrong tries and the current code between calls, so its steps must run in the order
 * written. Time is passed in as a number, which lets lockouts and expiry be tested without
 * waiting.
 */
#include "office_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "office_protocol.h"

namespace sitebox {
namespace {

TEST(OfficeRulesTest, Sha1IsTheWebServersHash) {
  // FIPS 180-4's examples, and a device key's length (two blocks with the
  // padding).
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes need one more for the padding mark and eight for the length, 65 in all, so the
  // padding spills into a second 64-byte block.
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million bytes are exactly 15625 blocks, so here the padding forms a block by itself.
  EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(OfficeRulesTest, ServesOfficeOnEveryAddressUnlessAClient) {
  EXPECT_FALSE(ServesOffice("127.0.0.1", ""));
  // An empty address does not count as every address.
  EXPECT_FALSE(ServesOffice("", ""));
  EXPECT_TRUE(ServesOffice("0.0.0.0", ""));
  EXPECT_TRUE(ServesOffice("0.0.0.0", kOfficeServe));
  // The client role wins over an address that would otherwise serve.
  EXPECT_FALSE(ServesOffice("0.0.0.0", kOfficeClient));
}

// Three bytes make one number, the highest first, and it is padded to six digits: 00 00 2A is 42
// and gives "000042". Taking 0xFFFFF modulo a million would give 48575, and the codes up to that
// one would come up more often than the others.
TEST(OfficeRulesTest, CodesAreSixDigitsWithoutBias) {
  // The length is given because the literal holds zero bytes, which would otherwise end the
  // string.
  EXPECT_EQ(CodeFromRandom(std::string("\x00\x00\x07", 3)), "000007");
  // 0xFFFFF is above the last whole million below 2^20: taken again.
  EXPECT_EQ(CodeFromRandom(std::string("\x0F\xFF\xFF\x00\x00\x2A", 6)), "000042");
  // When the bytes run out without a usable number the result is empty, so a caller has to check
  // for that and bring more.
  EXPECT_EQ(CodeFromRandom(std::string("\xFF\xFF\xFF", 3)), "");
  EXPECT_EQ(CodeFromRandom("ab"), "");
}

// The fifth wrong try, at 1005, locks the address until 1065: 1064 is still refused and 1065
// pairs. The tries made during the lock do not lengthen it. A successful pairing uses the code up
// for every address.
TEST(OfficeRulesTest, WrongCodesLockAnAddressOutAndTheRightOneWaits) {
  PairingGate gate;
  gate.SetCode("123456", 1000);
  struct Step {
    std::string address, code;
    std::int64_t at;
    PairVerdict verdict;
  };
  const Step steps[] = {
      {"10.0.0.2", "000001", 1001, PairVerdict::kWrong},
      {"10.0.0.2", "000002", 1002, PairVerdict::kWrong},
      {"10.0.0.2", "000003", 1003, PairVerdict::kWrong},
      {"10.0.0.2", "000004", 1004, PairVerdict::kWrong},
      {"10.0.0.2", "000005", 1005, PairVerdict::kLockedOut},
      {"10.0.0.2", "123456", 1006, PairVerdict::kLockedOut},  // the right code, refused
      {"10.0.0.2", "123456", 1064, PairVerdict::kLockedOut},
      {"10.0.0.3", "", 1010, PairVerdict::kWrong},  // another address is not locked out
      {"10.0.0.2", "123456", 1065, PairVerdict::kPaired},
      {"10.0.0.3", "123456", 1066, PairVerdict::kWrong},  // used up
  };
  for (const Step& s : steps) {
    const PairAnswer a = gate.Try(s.address, s.code, s.at);
    EXPECT_EQ(a.verdict, s.verdict) << s.address << " " << s.code << " at " << s.at;
    if (a.verdict == PairVerdict::kLockedOut) {
      // At 1064 only one unit of time is left, and the answer must still name a wait above zero.
      EXPECT_GT(a.retryAfter, 0);
    }
  }
}

TEST(OfficeRulesTest, WrongAnswersComeLaterAndCodesExpire) {
  PairingGate gate;
  gate.SetCode("123456", 0);
  EXPECT_EQ(gate.Try("a", "1", 1).delayMs, kPairWrongDelayMs);
  // The delay grows with the number of wrong tries by this address that still count, so the second
  // costs twice the first.
  EXPECT_EQ(gate.Try("a", "2", 2).delayMs, 2 * kPairWrongDelayMs);
  // Wrong tries older than the window no longer count.
  EXPECT_EQ(gate.Try("a", "3", 200).delayMs, kPairWrongDelayMs);
  // The end of the lifetime is exclusive: the code is shown one step before it and gone exactly on
  // it.
  EXPECT_EQ(gate.Code(kPairCodeLifetime - 1), "123456");
  EXPECT_EQ(gate.Code(kPairCodeLifetime), "");
  // The right code from an address without earlier tries, so only the expiry can refuse it.
  EXPECT_EQ(gate.Try("b", "123456", kPairCodeLifetime + 1).verdict, PairVerdict::kWrong);
}

TEST(OfficeRulesTest, ManyAddressesTogetherUseTheCodeUp) {
  PairingGate gate;
  gate.SetCode("123456", 0);
  // Each address guesses once, so no address reaches its own lockout and only a count kept for the
  // code itself can end it.
  for (int i = 0; i < kPairCodeGuesses; ++i) gate.Try("10.1." + std::to_string(i), "000000", 1);
  EXPECT_EQ(gate.Code(2), "");
  // Even a newcomer with the right code is now told it is wrong.
  EXPECT_EQ(gate.Try("10.2.0.1", "123456", 2).verdict, PairVerdict::kWrong);
}

// kNeedMore means the text is a good beginning, such as 4 body bytes of a promised 11, while kBad
// cannot be mended by reading on. Text over the limit is bad even though its header never ended,
// which bounds what a reader has to hold. The query is cut from the path.
TEST(OfficeRulesTest, ParsesTheProxysRequests) {
  struct Case {
    std::string text;
    ParseState state;
    std::string method, path, body;
  };
  const Case cases[] = {
      {"GET /.sitebox-pair/?a=1 HTTP/1.1\r\nHost: pairing\r\n\r\n", ParseState::kDone, "GET",
       "/.sitebox-pair/", ""},
      {"POST /.sitebox-pair/api HTTP/1.1\r\nContent-Length: 11\r\n\r\ncode=1&name",
       ParseState::kDone, "POST", "/.sitebox-pair/api", "code=1&name"},
      {"POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\ncode", ParseState::kNeedMore, "", "", ""},
      {"GET / HTTP/1.1\r\nHost: p", ParseState::kNeedMore, "", "", ""},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", ParseState::kBad, "", "", ""},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", ParseState::kBad, "", "", ""},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", ParseState::kBad, "", "", ""},
      {"GET noslash HTTP/1.1\r\n\r\n", ParseState::kBad, "", "", ""},
      {"GET / SPDY\r\n\r\n", ParseState::kBad, "", "", ""},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", ParseState::kBad, "", "", ""},
      {std::string(kPairRequestLimit + 1, 'x'), ParseState::kBad, "", "", ""},
  };
  for (const Case& c : cases) {
    PairRequest r;
    // Only the start of the text is printed, as one row is longer than the whole request limit.
    EXPECT_EQ(ParsePairRequest(c.text, r), c.state) << c.text.substr(0, 60);
    // The expected strings of the other rows are left empty and say nothing about the request.
    if (c.state != ParseState::kDone) continue;
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.body, c.body);
  }
  PairRequest r;
  ASSERT_EQ(ParsePairRequest("GET / HTTP/1.1\r\nX-Sitebox-Peer:  10.0.0.2 \r\n\r\n", r),
            ParseState::kDone);
  // Header names are stored in lower case and values without outer blanks, so lookups must use the
  // lower-case name.
  EXPECT_EQ(r.headers["x-sitebox-peer"], "10.0.0.2");
}

TEST(OfficeRulesTest, FormFieldsAreDecoded) {
  EXPECT_EQ(FormField("code=123+456&name=%E5%89%8D%E5%8F%B0", "name"), "前台");
  EXPECT_EQ(FormField("code=123+456&name=x", "code"), "123 456");
  // A field without "=" is there but empty, which differs from the missing field below.
  EXPECT_EQ(FormField("code", "code"), "");
  EXPECT_EQ(FormField("a=1", "code"), std::nullopt);
  // An escape that is not two hex digits stays as typed and does not fail the whole field.
  EXPECT_EQ(FormField("name=%zz%4", "name"), "%zz%4");
}

TEST(OfficeRulesTest, DeviceNamesAreMadeSafe) {
  EXPECT_EQ(CleanDeviceName("  前台   收银\t"), "前台 收银");
  // Control characters vanish without leaving a space.
  EXPECT_EQ(CleanDeviceName("a\r\nb\x01"), "ab");
  EXPECT_EQ(CleanDeviceName(""), "设备");
  // These bytes are not valid UTF-8. Once they are dropped nothing is left, so the default name
  // steps in as for an empty one.
  EXPECT_EQ(CleanDeviceName("\xff\xfe"), "设备");
  EXPECT_EQ(CleanDeviceName(std::string(100, 'x')).size(), 60u);
  // Cut after whole characters only.
  std::string long_;
  for (int i = 0; i < 70; ++i) long_ += "店";
  const std::string cut = CleanDeviceName(long_);
  // The limit counts characters, not bytes: 60 of three bytes each make 180.
  EXPECT_EQ(cut.size(), 60u * 3);
}

TEST(OfficeRulesTest, DevicesRoundTripAndTheMapHasNoKey) {
  std::vector<OfficeDevice> devices = {
      {"0123456789abcdef", Sha1Hex("key one"), "前台 收银", "198.18.35.3", 1700000000, 0},
      {"fedcba9876543210", Sha1Hex("key two"), "平板,1", "198.18.35.2", 1700000001, 1700000100},
  };
  // A line that does not parse is skipped and costs none of the good ones.
  const std::vector<OfficeDevice> back = ParseDevices(DevicesText(devices) + "junk\tline\n");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "前台 收银");
  EXPECT_EQ(back[1].name, "平板,1");
  EXPECT_EQ(back[1].lastSeen, 1700000100);
  // The map leads from a key's hash to the id and name. The comma and the space inside a name are
  // written as %2C and %20, so the one plain comma always ends the id and no blank splits the
  // value.
  const std::string map = DeviceMapText(devices);
  EXPECT_NE(
      map.find(Sha1Hex("key one") + " 0123456789abcdef,%E5%89%8D%E5%8F%B0%20%E6%94%B6%E9%93%B6\n"),
      std::string::npos);
  EXPECT_NE(map.find("fedcba9876543210,%E5%B9%B3%E6%9D%BF%2C1\n"), std::string::npos);
  EXPECT_EQ(map.find("key one"), std::string::npos);

  // True means that a device changed. The bad line is skipped, and the good one updates both time
  // and address.
  EXPECT_TRUE(ApplySeenLog("0123456789abcdef 198.18.35.9 1700000500\nbad line\n", devices));
  EXPECT_EQ(devices[0].lastSeen, 1700000500);
  EXPECT_EQ(devices[0].address, "198.18.35.9");
  // An id that belongs to no device changes nothing and adds none.
  EXPECT_FALSE(ApplySeenLog("ffffffffffffffff 1.2.3.4 1\n", devices));
}

// Rewrite rules run from top to bottom, so the order of the lines decides whether an unpaired
// device can get past the refusal to the site.
TEST(OfficeRulesTest, TheVirtualHostChecksDevicesBeforeTheSite) {
  OfficeSite site;
  site.webPort = 8765;
  site.officePort = 8766;
  site.certFile = "/d/server.crt";
  site.keyFile = "/d/server.key";
  site.deviceMap = "/w/office-devices.map";
  site.pairSocket = "/run/user/1000/pair.sock";
  site.seenLog = "/w/office-seen.log";
  const std::vector<std::string> lines = OfficeVirtualHostLines(site);
  // Gives the index of the first line that contains the part, or -1 if there is none, so positions
  // can be compared as numbers.
  const auto at = [&](const std::string& part) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  };
  ASSERT_GE(at("Listen 0.0.0.0:8766 https"), 0);
  ASSERT_GE(at("SSLCertificateKeyFile \"/d/server.key\""), 0);
  // The host check, the pairing service, the device check, the refusal,
  // the origin check and phpMyAdmin's refusal, in this order.
  const int host = at("[R=421,L]"),
            pairing = at("unix:/run/user/1000/pair.sock|http://pairing%{REQUEST_URI}");
  // The part after the bar is the map's default, so a hash it does not know yields "-".
  const int device = at("${sbxdevices:%{ENV:SITEBOX_DEVICE_HASH}|-}");
  const int refusal = at("http://pairing/.sitebox-pair/ [P,L");
  const int origin = at("HTTP:Origin");
  const int pma = at("phpmyadmin");
  EXPECT_LT(host, pairing);
  EXPECT_LT(pairing, device);
  EXPECT_LT(device, refusal);
  EXPECT_LT(refusal, origin);
  EXPECT_LT(origin, pma);
  // The condition on the allowed origin has to follow directly, hence the index plus one.
  EXPECT_NE(lines[static_cast<std::size_t>(origin) + 1].find("'https://"), std::string::npos);
  // The cookie's name depends on the port, and only 64 lower-case hex digits are taken as a key.
  EXPECT_NE(lines[static_cast<std::size_t>(at("SetEnvIfExpr"))].find(DeviceKeyCookie(8766) +
                                                                     "=([0-9a-f]{64})"),
            std::string::npos);
  EXPECT_EQ(lines.back(), "</VirtualHost>");

  const std::vector<std::string> redirect = OfficeRedirectLines(site);
  // %1 is the group captured by the last matching condition. The redirect is temporary, so
  // browsers do not keep it by default.
  EXPECT_NE(std::find(redirect.begin(), redirect.end(),
                      "RewriteRule ^ https://%1:8766%{REQUEST_URI} [R=302,L]"),
            redirect.end());
  // Last in the list, so whatever was not redirected is refused.
  EXPECT_EQ(redirect.back(), "RewriteRule ^ - [F,L]");
}

TEST(OfficeRulesTest, ThePairingPageEscapesTheTitle) {
  const std::string page = PairPageHtml("<b>&shop", "wrong \"code\"");
  // The ampersand of the title is escaped once, and those of the new entities are not escaped
  // again.
  EXPECT_NE(page.find("&lt;b&gt;&amp;shop"), std::string::npos);
  EXPECT_NE(page.find("wrong &quot;code&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<b>&shop"), std::string::npos);
  EXPECT_NE(page.find("action=\"/.sitebox-pair/\""), std::string::npos);
  EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

}  // namespace
}  // namespace sitebox
