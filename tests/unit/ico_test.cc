// The .ico check, the .ico directory and icon groups.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ico.h"

namespace sitebox::ico {
namespace {

// The lowest `width` bytes of v, low byte first: Le(513, 2) gives 01 02.
std::string Le(std::uint32_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// An .ico of `count` directory entries whose images are described by
// (offset, size) pairs, padded with `tail` bytes after the directory.
std::string Ico(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& images,
                std::size_t tail, std::uint32_t count = ~0u) {
  // By default the header states the real number of images; an explicit `count` lets a test claim
  // more than there are.
  std::string s = Le(0, 2) + Le(1, 2) + Le(count == ~0u ? images.size() : count, 2);
  for (const auto& [offset, size] : images) {
    // The explicit length keeps the two NULs. Each entry is 16 bytes and stores size before
    // offset, the reverse of the order in the pair.
    s += std::string("\x10\x10\0\0", 4) + Le(1, 2) + Le(32, 2) + Le(size, 4) + Le(offset, 4);
  }
  return s + std::string(tail, 'p');
}

// An image must end within the file, but it may be empty or overlap the directory. Bytes that no
// image uses are allowed.
TEST(IsValidIcoData, Rules) {
  // One entry: the directory ends at 22.
  const std::pair<const char*, std::pair<std::string, bool>> cases[] = {
      {"no images", {Ico({}, 0), true}},
      {"no images, trailing bytes", {Ico({}, 10), true}},
      {"image ends exactly at the end", {Ico({{22, 10}}, 10), true}},
      {"empty image at the very end", {Ico({{32, 0}}, 10), true}},
      {"image may overlap the directory", {Ico({{0, 22}}, 0), true}},
      {"shorter than the header", {std::string("\0\0\1\0\0", 5), false}},
      {"empty", {"", false}},
      {"an executable", {"MZ" + Ico({}, 10).substr(2), false}},
      {"image one byte past the end", {Ico({{22, 11}}, 10), false}},
      {"offset past the end", {Ico({{40, 0}}, 10), false}},
      {"offset + size wraps in 32 bits", {Ico({{22, 0xfffffff0u}}, 10), false}},
      {"directory claims more entries than fit", {Ico({{22, 1}}, 10, 2), false}},
      {"directory claims 65535 entries", {Ico({}, 100, 0xffff), false}},
  };
  // With one entry and ten tail bytes the file has 32 bytes, so (22, 10) just fits and (22, 11)
  // does not. For (22, 0xfffffff0) a 32-bit sum would wrap to 6 and seem to fit. Two claimed
  // entries would need 6 + 2 * 16 = 38 bytes for the directory alone.
  for (const auto& [what, c] : cases) {
    EXPECT_EQ(IsValidIcoData(c.first), c.second) << what;
  }
}

TEST(IcoFile, BuiltFilesAreValidAndReadBack) {
  std::vector<IcoImage> images(3);
  const int sizes[] = {48, 32, 16};
  for (int i = 0; i < 3; ++i) {
    images[i].width = images[i].height = static_cast<std::uint8_t>(sizes[i]);
    images[i].colorCount = i == 2 ? 16 : 0;
    images[i].bitCount = i == 2 ? 4 : 32;
    // Lengths 10, 11 and 12 and a different letter for each image, so that a swapped or shifted
    // image shows.
    images[i].image = std::string(static_cast<std::size_t>(10 + i), static_cast<char>('a' + i));
  }
  const std::string file = BuildIcoFile(images);
  ASSERT_TRUE(IsValidIcoData(file));
  const auto dir = ParseIcoDirectory(file);
  ASSERT_EQ(dir.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(file.substr(dir[i].offset, dir[i].size), images[i].image);
    EXPECT_EQ(static_cast<unsigned char>(dir[i].header[0]), sizes[i]);
    EXPECT_EQ(static_cast<unsigned char>(dir[i].header[6]), images[i].bitCount);
    // The 12 header bytes are the directory entry's first 12 bytes.
    EXPECT_EQ(dir[i].header, file.substr(6 + 16 * i, 12));
  }
}

// A group entry has the 12 header bytes of an .ico entry, then a 2-byte id where the file has a
// 4-byte offset, which makes 14 bytes instead of 16. The ids therefore lie at 6 + 12 = 18 and 6 +
// 14 + 12 = 32.
TEST(IconGroup, LayoutAndDamagedGroups) {
  IconGroup g;
  g.reserved = 0;
  g.type = 1;
  g.entries = {{std::string("\x30\x30\0\0\1\0\x20\0\x10\0\0\0", 12), 1},
               {std::string("\x10\x10\x10\0\1\0\x04\0\x08\0\0\0", 12), 513}};
  const std::string bytes = BuildIconGroup(g);
  ASSERT_EQ(bytes.size(), 6u + 14u * 2u);
  EXPECT_EQ(bytes.substr(0, 6), std::string("\0\0\1\0\2\0", 6));
  EXPECT_EQ(bytes.substr(6, 12), g.entries[0].header);
  EXPECT_EQ(bytes.substr(18, 2), std::string("\1\0", 2));
  EXPECT_EQ(bytes.substr(32, 2), std::string("\1\2", 2));  // 513 little-endian

  const auto back = ParseIconGroup(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->entries.size(), 2u);
  // An id above 255 proves that both of its bytes are read.
  EXPECT_EQ(back->entries[1].id, 513);
  EXPECT_EQ(back->entries[1].header, g.entries[1].header);

  // A group that claims more entries than it holds gives those that fit.
  EXPECT_EQ(ParseIconGroup(bytes.substr(0, bytes.size() - 1))->entries.size(), 1u);
  // Less than the 6-byte header is no group at all, unlike a group whose entries are cut short.
  EXPECT_FALSE(ParseIconGroup(bytes.substr(0, 5)).has_value());
}

// Entries as (size, bits, colour count); size 0 stands for 256.
GroupEntry Entry(int size, int bits, int colors = 0) {
  std::string h(12, '\0');
  h[0] = h[1] = static_cast<char>(size);
  h[2] = static_cast<char>(colors);
  h[4] = 1;
  h[6] = static_cast<char>(bits);
  // The id stays 0 because images are chosen by their index in the group.
  return {h, 0};
}

// The nearest size wins, then the larger of two equally near, then the most colours. For 24 both
// 32 and 16 are 8 away, so 32 wins; for 22 they are 10 and 6 away, so 16 does. In the last case a
// size byte of 0 counts as 256, which is 56 from 200 while 64 is 136 away; read as plain 0 it
// would lose.
TEST(IconGroup, BestImageForAUse) {
  const std::vector<GroupEntry> full = {Entry(48, 8),  Entry(48, 32), Entry(32, 4), Entry(32, 8),
                                        Entry(32, 32), Entry(16, 4),  Entry(16, 8), Entry(16, 32)};
  const std::vector<GroupEntry> three = {Entry(16, 32), Entry(32, 32), Entry(48, 32)};
  const std::vector<GroupEntry> paletteOnly = {Entry(32, 0, 2), Entry(32, 0, 16)};
  const std::vector<GroupEntry> big = {Entry(0, 32), Entry(64, 32)};
  const struct {
    const std::vector<GroupEntry>* group;
    int size;
    std::optional<std::size_t> best;
  } cases[] = {
      {&full, 48, 1},        {&full, 32, 4},  {&full, 16, 7},  // exact size, most colours
      {&full, 24, 4},                                          // 32 and 16 equally far: larger
      {&full, 22, 7},                                          // 16 is nearer
      {&three, 16, 0},       {&three, 32, 1}, {&three, 48, 2},
      {&three, 256, 2},       // the largest there is
      {&paletteOnly, 32, 1},  // old headers: 16 colours beat 2
      {&big, 200, 0},         // 0 is 256 pixels
  };
  for (const auto& c : cases) EXPECT_EQ(BestImageFor(*c.group, c.size), c.best) << c.size;
  // An empty group has no best image, so callers must check the result before using it as an
  // index.
  EXPECT_FALSE(BestImageFor({}, 32).has_value());
}

TEST(IconGroup, OneImageIcoFileReadsBack) {
  const GroupEntry e = Entry(32, 32);
  const std::string file = IcoFileOfImage(e, "IMAGEBYTES");
  ASSERT_TRUE(IsValidIcoData(file));
  const auto dir = ParseIcoDirectory(file);
  ASSERT_EQ(dir.size(), 1u);
  // Only the first 8 bytes are compared: the next four hold the image size, which Entry leaves at
  // 0 while the file needs the real 10.
  EXPECT_EQ(dir[0].header.substr(0, 8), e.header.substr(0, 8));
  EXPECT_EQ(file.substr(dir[0].offset, dir[0].size), "IMAGEBYTES");
}

}  // namespace
}  // namespace sitebox::ico
