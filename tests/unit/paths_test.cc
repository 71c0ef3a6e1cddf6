#include "paths.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

TEST(LexicallyNormalPathTest, DropsEmptyAndDotPartsAndNeverClimbsAboveTheRoot) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/c", "/a/b/c"},
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../..", "/"},
      {"/../etc/passwd", "/etc/passwd"},
      {"", "/"},
      {"a/./b", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/...", "/a/..."},  // three dots is a name
  };
  for (const auto& c : cases) EXPECT_EQ(LexicallyNormalPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sitebox
