/*
 * Checks that the packager's command line either fills a PackageRequest or throws, with the
 * signing key as the condition for the options that belong to an update.
 */
#include "packager.h"

#include <gtest/gtest.h>

#include "errors.h"

namespace sitebox::product {
namespace {

TEST(PackageArguments, TheSignedUpdatesOptions) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    // The defaults let a refused row give only its arguments and false, as its other fields are
    // not compared.
    bool deb = false, tar = false;
    std::string sign = {}, notes = {}, feedBase = {}, page = {};
  } cases[] = {
      {{"/out"}, true, true, true, "", "", "", ""},
      {{"--sign=/k/a.key", "/out"}, true, true, true, "/k/a.key", "", "", ""},
      {{"--sign", "/k/a.key", "--notes=n.txt", "--feed-base=https://h.example/u/", "--page",
        "https://h.example/get", "--update-only", "/out"},
       true,
       false,
       false,
       "/k/a.key",
       "n.txt",
       "https://h.example/u/",
       "https://h.example/get"},
      {{"--sign=/k/a.key", "--tar-only", "/out"}, true, false, true, "/k/a.key", "", "", ""},
      // What belongs to a signed update needs the key.
      {{"--update-only", "/out"}, false},
      {{"--notes=n.txt", "/out"}, false},
      {{"--feed-base=https://h.example/", "/out"}, false},
      {{"--page=https://h.example/", "/out"}, false},
      {{"--sign"}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    // A new request for each row, so options from one command line cannot carry over into the
    // next.
    PackageRequest r;
    if (!c.ok) {
      EXPECT_THROW(ParsePackageArguments(c.args, r), Exception);
      continue;
    }
    ASSERT_NO_THROW(ParsePackageArguments(c.args, r));
    EXPECT_EQ(r.outDir, "/out");
    // Both packages are made unless an option narrows it: --tar-only leaves the archive, and
    // --update-only turns both off.
    EXPECT_EQ(r.makeDeb, c.deb);
    EXPECT_EQ(r.makeTar, c.tar);
    EXPECT_EQ(r.signKeyFile, c.sign);
    EXPECT_EQ(r.notesFile, c.notes);
    EXPECT_EQ(r.feedBase, c.feedBase);
    EXPECT_EQ(r.updatePage, c.page);
  }
}

}  // namespace
}  // namespace sitebox::product
