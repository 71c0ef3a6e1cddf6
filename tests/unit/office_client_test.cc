/*
 * Checks how a copy of the program finds, pairs with and remembers an office server on another
 * machine. The TEST cases hand strings to the role, address, pin, answer, service and page
 * functions and compare what comes back, mostly as tables of input and expected result. The
 * OfficeClientStore cases work on files in the sandbox folder dir_, saving and loading the role,
 * the pairing and the device key. Their statements build on one another, so the order within a
 * test is part of what it checks.
 */
#include "office_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "office_client_store.h"
#include "office_protocol.h"
#include "test_support.h"

namespace sitebox {
namespace {

// The role from the configuration comes first, trimmed but matched with case. A value that is not
// known, such as "other", is passed over and not an error: that row goes on to the ip "all" and
// then the stored "server", and so serves. The loopback address beats the stored answer, and only
// what is left undecided asks.
TEST(OfficeClient, ChoosesThePartFromConfigIpAndTheStoredAnswer) {
  using R = OfficeRole;
  const struct {
    const char *role, *ip, *stored;
    R want;
  } cases[] = {
      {"", "127.0.0.1", "", R::kAlone},
      {"", " 127.0.0.1 ", "client", R::kAlone},  // a machine alone is never asked
      {"", "all", "", R::kAsk},
      {"", "0.0.0.0", "", R::kAsk},
      {"", "all", "client", R::kClient},
      {"", "all", "server", R::kServe},
      {"", "all", "nonsense", R::kAsk},
      {"client", "127.0.0.1", "", R::kClient},  // the author's choice wins
      {" server ", "all", "client", R::kServe},
      {"Client", "all", "", R::kAsk},  // the keys' values are exact
      {"other", "all", "server", R::kServe},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure. The rows have no names, so the message
    // prints the three inputs.
    EXPECT_EQ(ChooseOfficeRole(c.role, c.ip, c.stored), c.want)
        << c.role << " | " << c.ip << " | " << c.stored;
  }
}

TEST(OfficeClient, ParsesTypedAddresses) {
  const int d = kDefaultOfficePort;
  const struct {
    const char* text;
    const char* host;  // null: refused
    int port;
  } cases[] = {
      {"192.168.1.10", "192.168.1.10", d},
      {"  192.168.1.10:9000 ", "192.168.1.10", 9000},
      {"https://Shop-PC.local/", "shop-pc.local", d},
      {"https://shop-pc.local:8766", "shop-pc.local", 8766},
      {"shop-pc.", "shop-pc", d},
      {"[fe80::1]:8443", "fe80::1", 8443},
      {"[::1]", "::1", d},
      {"", nullptr, 0},
      {"http://shop-pc", nullptr, 0},
      {"ftp://shop-pc", nullptr, 0},
      {"shop-pc/admin", nullptr, 0},
      {"user@shop-pc", nullptr, 0},
      {"shop pc", nullptr, 0},
      {"shop-pc:0", nullptr, 0},
      {"shop-pc:65536", nullptr, 0},
      {"shop-pc:80a", nullptr, 0},
      {"shop-pc:", nullptr, 0},
      {"fe80::1", nullptr, 0},  // unbracketed IPv6 reads as a port
      {"[fe80::1%eth0]", nullptr, 0},
      {"[shop]", nullptr, 0},
      {"a..b", nullptr, 0},
      {"shop..", nullptr, 0},  // found by fuzzing: it wrote back as another host
      {".shop", nullptr, 0},
      {"-shop", nullptr, 0},
      {"商店", nullptr, 0},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that the reason given for one row cannot satisfy the check of a
    // later one.
    std::string why;
    const std::optional<OfficeAddress> a = ParseOfficeAddress(c.text, &why);
    if (c.host == nullptr) {
      EXPECT_FALSE(a) << c.text;
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    // ASSERT and not EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(a) << c.text << ": " << why;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    // What is written back reads as the same address.
    EXPECT_EQ(ParseOfficeAddress(OfficeAddressText(*a)), a) << c.text;
  }
  // The host is kept without brackets, as "[::1]" gives "::1" above, so the URL has to put them
  // back to keep the address's colons apart from the port's.
  EXPECT_EQ(OfficeUrl({"fe80::1", 8766}, "/x"), "https://[fe80::1]:8766/x");
  // An empty path adds no slash of its own.
  EXPECT_EQ(OfficeUrl({"10.0.0.2", 8766}, ""), "https://10.0.0.2:8766");
}

// Case and surrounding white space do not count in a pin, but its form does, and that is judged
// apart from equality.
TEST(OfficeClient, ThePinMatchesOnlyItsOwnCertificate) {
  const std::string a = CertificateFingerprint("certificate A");
  const std::string b = CertificateFingerprint("certificate B");
  std::string lower = a;
  // Without the cast to unsigned char a negative char would be undefined behaviour in tolower.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(PinMatches(a, a));
  EXPECT_TRUE(PinMatches(" " + lower + "\n", a));
  EXPECT_FALSE(PinMatches(a, b));
  // A damaged pin refuses everything, itself included.
  for (const std::string& bad : {std::string(), a.substr(1), a.substr(0, a.size() - 1) + "G",
                                 std::string(a).replace(2, 1, "-"), a + ":00"}) {
    // Both sides are the same string here, so a plain comparison would say yes, even for two empty
    // pins.
    EXPECT_FALSE(PinMatches(bad, bad)) << bad;
    EXPECT_FALSE(PinMatches(bad, a)) << bad;
    EXPECT_FALSE(PinMatches(a, bad)) << bad;
  }
}

// The status picks the kind, and a 200 must also carry an id and a usable key to count as paired.
// A key that is a number, or that holds a space or semicolon, makes the answer bad because the key
// travels as a cookie value. A negative retry becomes 0.
TEST(OfficeClient, ReadsThePairingApisAnswers) {
  const struct {
    int status;
    const char* body;
    PairAnswer::Kind kind;
    const char* key;
    int retry;
  } cases[] = {
      {200, R"({"id":"d1","key":"k-123","name":"Till 2","title":"商店"})", PairAnswer::kPaired,
       "k-123", 0},
      {200, " {\"key\" : \"k\", \"id\":\"d\"} ", PairAnswer::kPaired, "k", 0},
      {200, R"({"id":"d1"})", PairAnswer::kBad, "", 0},
      {200, R"({"id":"d1","key":"a b"})", PairAnswer::kBad, "", 0},  // no cookie value
      {200, R"({"id":"d1","key":"a;b"})", PairAnswer::kBad, "", 0},
      {200, R"({"id":"d1","key":7})", PairAnswer::kBad, "", 0},
      {200, "<html>site</html>", PairAnswer::kBad, "", 0},
      {403, R"({"error":"wrong code"})", PairAnswer::kWrongCode, "", 0},
      {429, R"({"error":"locked","retry":42})", PairAnswer::kLockedOut, "", 42},
      {429, R"({"error":"locked","retry":-1})", PairAnswer::kLockedOut, "", 0},
      {500, R"({"error":"x"})", PairAnswer::kBad, "", 0},
  };
  for (const auto& c : cases) {
    const PairAnswer a = ParsePairAnswer(c.status, c.body);
    EXPECT_EQ(a.kind, c.kind) << c.body;
    EXPECT_EQ(a.key, c.key) << c.body;
    EXPECT_EQ(a.retry, c.retry) << c.body;
  }
  EXPECT_EQ(ParsePairAnswer(200, R"({"id":"d","key":"k","title":"\u5546\ud83d\ude00"})").title,
            "\xE5\x95\x86\xF0\x9F\x98\x80");
  // The escaped quote must not end the string, and the server's error text is kept beside the
  // kind.
  EXPECT_EQ(ParsePairAnswer(403, R"({"error":"a\"b"})").error, "a\"b");
}

TEST(OfficeClient, RefusesJsonThatIsNotOneFlatObject) {
  for (const char* text :
       {"", "{", "[]", "{\"a\":{}}", "{\"a\":[1]}", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":\"\\q\"}",
        "{\"a\":\"\\ud800\"}", "{\"a\":\"x\ny\"}", "{\"a\":1} x", "{\"a\":true}", "{\"a\":1e5}"}) {
    EXPECT_FALSE(ParseFlatJsonObject(text)) << text;
  }
  // Well formed apart from its length, so only a size limit can refuse it.
  EXPECT_FALSE(ParseFlatJsonObject("{\"a\":\"" + std::string(70000, 'x') + "\"}"));
  // An empty object is a success with no members, which callers can tell from the empty optional
  // of a refusal.
  const auto members = ParseFlatJsonObject("{}");
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->empty());
}

// Both entries must be there and agree. A service that gives no version is not taken for version
// 1.
TEST(OfficeClient, ListsOnlyServicesOfThisProductAndProtocol) {
  EXPECT_TRUE(OfficeServiceMatches({"v=1", "appid=com.example.shop"}, "com.example.shop"));
  EXPECT_FALSE(OfficeServiceMatches({"v=1", "appid=com.example.other"}, "com.example.shop"));
  EXPECT_FALSE(OfficeServiceMatches({"appid=com.example.shop"}, "com.example.shop"));
  EXPECT_FALSE(OfficeServiceMatches({"v=2", "appid=com.example.shop"}, "com.example.shop"));
  // The two empty ids are equal and still do not match.
  EXPECT_FALSE(OfficeServiceMatches({"v=1", "appid="}, ""));
}

TEST(OfficeClient, PagesNameTheServerAndEscapeIt) {
  const std::string page =
      OfficeUnreachablePage("<b>店</b>", "10.0.0.2:8766", "https://10.0.0.2:8766/a'b");
  // The name comes from the other machine, so its markup must arrive as text.
  EXPECT_NE(page.find("服务器电脑“&lt;b&gt;店&lt;/b&gt;”（10.0.0.2:8766）无法连接。"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"retry\""), std::string::npos);
  EXPECT_EQ(page.find("a'b"), std::string::npos);  // the address is a script string
  // The pinned and the presented fingerprint go into elements of their own, in the order of the
  // arguments, so that a swap would show here.
  const std::string warning = OfficeCertificatePage("Shop", "10.0.0.2:8766", "AA", "BB");
  EXPECT_NE(warning.find("<code id=\"pinned\">AA</code>"), std::string::npos);
  EXPECT_NE(warning.find("<code id=\"presented\">BB</code>"), std::string::npos);
  // Nothing on it passes the server.
  EXPECT_EQ(warning.find("<button"), std::string::npos);
  EXPECT_EQ(warning.find("<a "), std::string::npos);
}

using OfficeClientStore = test::Sandbox;

TEST_F(OfficeClientStore, KeepsTheChoiceThePairingAndTheKey) {
  // With nothing saved yet the choice reads as a question to ask, not as an error.
  EXPECT_EQ(LoadOfficeChoice(dir_), OfficeRole::kAsk);
  SaveOfficeChoice(dir_, OfficeRole::kClient);
  EXPECT_EQ(LoadOfficeChoice(dir_), OfficeRole::kClient);
  SaveOfficeChoice(dir_, OfficeRole::kServe);
  EXPECT_EQ(LoadOfficeChoice(dir_), OfficeRole::kServe);

  EXPECT_FALSE(LoadOfficePairing(dir_));
  // Written as it stands, this name would put a second fingerprint line into the file.
  const OfficePairing p{.address = {"198.18.35.1", 8766},
                        .serverName = "商店\nfingerprint=00",  // a line break of the other side
                        .fingerprint = CertificateFingerprint("cert"),
                        .deviceId = "d7",
                        .deviceName = "Till 2"};
  SaveOfficePairing(dir_, p);
  const std::optional<OfficePairing> back = LoadOfficePairing(dir_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->address, p.address);
  EXPECT_EQ(back->fingerprint, p.fingerprint);
  // The line break has become a space, so the rest stays part of the name and the real fingerprint
  // above is untouched.
  EXPECT_EQ(back->serverName, "商店 fingerprint=00");
  EXPECT_EQ(back->deviceId, "d7");
  EXPECT_EQ(back->deviceName, "Till 2");
  // Nothing secret in the pin's file; the key's file is the owner's alone.
  EXPECT_EQ(Get(kOfficeServerFile).find("key"), std::string::npos);
  // Saving a pairing stores no key; the two are saved by separate calls.
  EXPECT_FALSE(LoadDeviceKeyFile(dir_));
  SaveDeviceKeyFile(dir_, "secret-1");
  struct stat st {};
  ASSERT_EQ(stat(Path(kOfficeKeyFile).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadDeviceKeyFile(dir_), "secret-1");
  SaveDeviceKeyFile(dir_, "secret-2");
  EXPECT_EQ(LoadDeviceKeyFile(dir_), "secret-2");
  // A leftover under this name could hold a second copy of the key.
  EXPECT_FALSE(std::filesystem::exists(Path(std::string(kOfficeKeyFile) + ".new")));

  // One call must remove both the pairing and the key.
  ForgetOfficePairing(dir_);
  EXPECT_FALSE(LoadOfficePairing(dir_));
  EXPECT_FALSE(LoadDeviceKeyFile(dir_));
}

TEST_F(OfficeClientStore, DistrustsDamagedOrExposedFiles) {
  // A pin that is not a fingerprint, or an address that is none, pairs again.
  Put(kOfficeServerFile, "[server]\naddress=198.18.35.1:8766\nfingerprint=AB:CD\n");
  // The address is good here, so the short fingerprint alone causes the refusal. The next case
  // turns this round.
  EXPECT_FALSE(LoadOfficePairing(dir_));
  Put(kOfficeServerFile,
      "[server]\naddress=http://x\nfingerprint=" + CertificateFingerprint("c") + "\n");
  EXPECT_FALSE(LoadOfficePairing(dir_));
  Put(kOfficeServerFile,
      "[server]\naddress=x:1\nfingerprint=" + CertificateFingerprint("c") + "\n");
  ASSERT_TRUE(LoadOfficePairing(dir_));
  // Without a stored name the host stands in for it, and without its port.
  EXPECT_EQ(LoadOfficePairing(dir_)->serverName, "x");
  // A key file others could read is not taken for a secret.
  Put(kOfficeKeyFile, "k\n");
  // The mode is set outright so that the result does not hang on how Put created the file.
  chmod(Path(kOfficeKeyFile).c_str(), 0644);
  EXPECT_FALSE(LoadDeviceKeyFile(dir_));
  chmod(Path(kOfficeKeyFile).c_str(), 0600);
  // The same content is accepted once the mode is right, and its line end is not part of the key.
  EXPECT_EQ(LoadDeviceKeyFile(dir_), "k");
  // create_symlink fails if the path already exists.
  std::filesystem::remove(Path(kOfficeKeyFile));
  std::filesystem::create_symlink(Path(kOfficeServerFile), Path(kOfficeKeyFile));
  // The link's target exists and has text in it, yet no key is read through the link.
  EXPECT_FALSE(LoadDeviceKeyFile(dir_));
}

TEST_F(OfficeClientStore, ReportsAFolderItCannotWrite) {
  try {
    // A missing parent folder stops root too, which permission bits would not.
    SaveOfficeChoice(dir_ + "/missing", OfficeRole::kClient);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace sitebox
