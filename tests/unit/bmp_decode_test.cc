#include "bmp_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox {
namespace {

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A bitmap of `w` x `h` with the given bits per pixel, pixel rows as given
// (already padded), bottom-up unless `h` is negative.
std::string Bitmap(int w, int h, int bpp, const std::string& palette, const std::string& rows) {
  std::string s(54, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 10, static_cast<std::uint32_t>(54 + palette.size()));
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<std::uint32_t>(w));
  Put32(s, 22, static_cast<std::uint32_t>(h));
  s[26] = 1;
  s[28] = static_cast<char>(bpp);
  return s + palette + rows;
}

TEST(DecodeBmpTest, TwentyFourBitBottomUpRowsArePaddedAndFlipped) {
  // 2 x 2: bottom row blue, red; top row green, white. Rows padded to 8 bytes.
  std::string rows = std::string("\xff\x00\x00\x00\x00\xff\x00\x00", 8) +
                     std::string("\x00\xff\x00\xff\xff\xff\x00\x00", 8);
  auto img = DecodeBmp(Bitmap(2, 2, 24, "", rows));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 2);
  EXPECT_EQ(img->height, 2);
  const std::vector<std::uint8_t> want{0, 255, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0};
  EXPECT_EQ(img->rgb, want);
}

TEST(DecodeBmpTest, PaletteImagesAndTopDownRows) {
  const std::string palette("\x00\x00\x00\x00\xff\xff\xff\x00", 8);  // black, white
  // 1 bit per pixel, 3 x 1, top-down: white black white.
  auto img = DecodeBmp(Bitmap(3, -1, 1, palette, std::string("\xa0\x00\x00\x00", 4)));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgb, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 255, 255, 255}));
}

TEST(DecodeBmpTest, RefusesWhatItCannotShow) {
  const std::string row("\x00\x00\x00\x00", 4);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"too short", "BM"},
      {"not a bitmap", "XX" + Bitmap(1, 1, 24, "", row).substr(2)},
      {"pixels cut off", Bitmap(4, 4, 24, "", row)},
      {"16 bits", Bitmap(1, 1, 16, "", row)},
      {"zero width", Bitmap(0, 1, 24, "", row)},
      {"index past the palette",
       [&] {
         std::string s = Bitmap(1, 1, 8, std::string(8, '\0'), std::string("\x05\0\0\0", 4));
         Put32(s, 46, 2);
         return s;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(DecodeBmp(c.bytes)) << c.name;
}

}  // namespace
}  // namespace sitebox
