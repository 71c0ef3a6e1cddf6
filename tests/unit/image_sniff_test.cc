/*
 * Runs SniffImage over a table of short byte strings and compares the three flags of each result
 * together, so bytes that match two signatures must report both.
 */
#include "image_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox {
namespace {

TEST(SniffImageTest, ThreeIndependentTestsOnTheFirstTenBytes) {
  using namespace std::string_literals;
  const struct {
    const char* name;
    // Built from s literals, so NUL bytes inside a header count instead of ending the text.
    std::string bytes;
    ImageKinds kinds;
  } cases[] = {
      {"bitmap", "BM\x36\x00\x01\x00\x00\x00\x00\x00"s, {true, false, false}},
      {"jfif", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s, {false, true, false}},
      {"png", "\x89PNG\r\n\x1a\n\x00\x00"s, {false, false, true}},
      {"exif jpeg",
       "\xFF\xD8\xFF\xE1\x00\x10"
       "Exif\x00"s,
       {false, false, false}},
      {"lower case counts", "xxbmjfifpng"s, {true, true, false}},  // png is byte 9-11
      {"signature past byte ten", "0123456789PNG"s, {false, false, false}},
      {"short", "BM"s, {true, false, false}},
      {"empty", ""s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffImage(c.bytes), c.kinds) << c.name;
}

}  // namespace
}  // namespace sitebox
