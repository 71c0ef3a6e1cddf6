/*
 * Checks signing and verifying an update with real keys and files in the test's sandbox folder.
 * MakeSigned writes an archive, describes it in a feed and signs that feed with a new key pair;
 * the tests then verify it unchanged, or alter one thing and expect a reason. VerifyUpdate answers
 * with an empty text when all is well, while signing with a bad key file throws.
 */
#include "update_signing.h"

#include <gtest/gtest.h>

#include "errors.h"
#include "sha256.h"
#include "test_support.h"

namespace sitebox::product {
namespace {

class UpdateSigning : public test::Sandbox {};

struct Signed {
  UpdateKeyPair keys;
  UpdateFeed feed;
  std::string archive;
};

// The fields the signature covers must be set before SignUpdateFeed, which stores the signature in
// the feed; a later change to one of them makes it invalid. The page stays empty.
Signed MakeSigned(const std::string& dir, const std::string& bytes) {
  Signed s;
  s.keys = MakeUpdateKeyPair();
  s.archive = dir + "/demo-1.1-update.tar.gz";
  test::WriteText(s.archive, bytes);
  s.feed.version = "1.1";
  s.feed.archive = "demo-1.1-update.tar.gz";
  s.feed.size = bytes.size();
  s.feed.sha256 = Sha256Hex(bytes);
  s.feed.notes = "Neu";
  SignUpdateFeed(s.keys.secretKeyFile, s.feed);
  return s;
}

TEST_F(UpdateSigning, AKeyPairSignsAFeedThatVerifiesAndParsesBack) {
  // 3 MiB and three bytes, so hashing the file must also handle a large file with an odd length.
  const Signed s = MakeSigned(dir_, std::string(3 << 20, 'x') + "end");
  EXPECT_TRUE(IsUpdatePublicKey(s.keys.publicKey));
  EXPECT_EQ(UpdatePublicKeyOf(s.keys.secretKeyFile), s.keys.publicKey);
  EXPECT_EQ(FileSha256Hex(s.archive), s.feed.sha256);
  EXPECT_EQ(VerifyUpdate(s.feed, s.keys.publicKey, s.archive), "");
  // The feed as /package writes it carries a signature the parser takes.
  std::string problem;
  const auto parsed = ParseUpdateFeed(UpdateFeedText(s.feed), &problem);
  ASSERT_TRUE(parsed) << problem;
  EXPECT_EQ(VerifyUpdate(*parsed, s.keys.publicKey, s.archive), "");
  EXPECT_NE(MakeUpdateKeyPair().publicKey, s.keys.publicKey);
}

TEST_F(UpdateSigning, EveryChangeToTheFeedTheKeyOrTheArchiveIsRefusedInWords) {
  const Signed s = MakeSigned(dir_, "the archive's bytes");
  const std::string other = MakeUpdateKeyPair().publicKey;
  const struct {
    const char* what;
    void (*feed)(UpdateFeed&);
    // Empty means the right key, except in the "no key" row.
    std::string key;
    std::string archiveBytes;  // empty: the right archive
    std::string said;          // part of the reason
  } cases[] = {
      {"another author's key", [](UpdateFeed&) {}, other, "", "签名"},
      {"no key", [](UpdateFeed&) {}, "", "", "updatekey"},
      {"a key of 31 bytes", [](UpdateFeed&) {}, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "",
       "updatekey"},
      {"a newer version", [](UpdateFeed& f) { f.version = "9.0"; }, "", "", "签名"},
      {"other notes", [](UpdateFeed& f) { f.notes += "!"; }, "", "", "签名"},
      {"another page", [](UpdateFeed& f) { f.page = "https://evil.example/"; }, "", "", "签名"},
      {"no signature", [](UpdateFeed& f) { f.signature.clear(); }, "", "", "签名"},
      {"a cut download", [](UpdateFeed&) {}, "", "the archive's", "中断"},
      {"a longer file", [](UpdateFeed&) {}, "", "the archive's bytes!", "大小"},
      {"other bytes of the same size", [](UpdateFeed&) {}, "", "THE archive's bytes", "SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateFeed feed = s.feed;
    c.feed(feed);
    // The "no key" row is recognised by its text, so renaming it would quietly give it the right
    // key.
    std::string key = c.key.empty() && std::string(c.what) != "no key" ? s.keys.publicKey : c.key;
    std::string archive = s.archive;
    if (!c.archiveBytes.empty()) {
      // A separate file, so that later rows still find the right archive. The right one has 19
      // bytes: 13 read as a broken-off download, 20 as a wrong size, and 19 others get as far as
      // the checksum.
      archive = Path("changed");
      test::WriteText(archive, c.archiveBytes);
    }
    const std::string why = VerifyUpdate(feed, key, archive);
    // This also catches a wrongly accepted update, because its empty answer cannot contain the
    // expected piece.
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
  }
  EXPECT_NE(VerifyUpdate(s.feed, s.keys.publicKey, Path("missing")), "");
}

TEST_F(UpdateSigning, OnlyAWholePrivateKeyFileSigns) {
  UpdateFeed feed;
  const std::string good = MakeUpdateKeyPair().secretKeyFile;
  std::string flipped = good;
  // "secret: " has 8 characters, so + 10 reaches the third character of the value.
  flipped[good.find("secret: ") + 10] ^= 1;  // the seed no longer makes the public half
  for (const std::string& bad :
       {std::string(), std::string("secret: x\n"), good.substr(0, 40), flipped,
        "sitebox-update-secret-key: 1\npublic: " + MakeUpdateKeyPair().publicKey + "\n"}) {
    EXPECT_THROW(SignUpdateFeed(bad, feed), Exception) << bad;
    EXPECT_THROW(UpdatePublicKeyOf(bad), Exception) << bad;
  }
  // The same feed went through all the failed attempts, so one look at the end shows that none
  // left a signature behind.
  EXPECT_EQ(feed.signature, "");
}

}  // namespace
}  // namespace sitebox::product
