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

// The rebrand copy names its copies after the source (BaseName); a trailing
// slash must not make that name empty, and a join must not double a slash.
TEST(PathPartsTest, BaseNameAndJoinPath) {
  struct Case {
    const char* in;
    const char* base;
  };
  const Case cases[] = {{"/a/b", "b"}, {"/a/b//", "b"}, {"b", "b"}, {"/", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.in), c.base) << c.in;
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "/b");
}

}  // namespace
}  // namespace sitebox
