#include "icon_png.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "byte_reader.h"
#include "ico.h"
#include "test_support.h"

namespace sitebox {
namespace {

TEST(IconPng, ChecksumsOfKnownValues) {
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("IEND"), 0xAE426082u);  // every PNG's last four bytes
  EXPECT_EQ(Adler32(""), 1u);
  EXPECT_EQ(Adler32("Wikipedia"), 0x11E60398u);
  // Past the modulus: 100000 bytes of 0xff wrap both sums.
  EXPECT_EQ(Adler32(std::string(100000, '\xff')), 0x149A302Cu);
}

// A bitmap icon image: header, palette, colour rows bottom-up, mask rows.
std::string Dib(int w, int h, int bpp, const std::string& palette, const std::string& rows,
                const std::string& mask) {
  std::string b;
  AppendLittleEndian(b, 40, 4);
  AppendLittleEndian(b, static_cast<std::uint32_t>(w), 4);
  AppendLittleEndian(b, static_cast<std::uint32_t>(h * 2), 4);
  AppendLittleEndian(b, 1, 2);
  AppendLittleEndian(b, static_cast<std::uint32_t>(bpp), 2);
  AppendLittleEndian(b, 0, 4);
  AppendLittleEndian(b, 0, 4);
  AppendLittleEndian(b, 0, 4);
  AppendLittleEndian(b, 0, 4);
  AppendLittleEndian(b, static_cast<std::uint32_t>(palette.size() / 4), 4);
  AppendLittleEndian(b, 0, 4);
  return b + palette + rows + mask;
}

std::string Rgba(const RgbaImage& img) {
  return std::string(img.rgba.begin(), img.rgba.end());
}

TEST(IconPng, BitmapsTakeTransparencyFromMaskOrAlpha) {
  // 2x2, 8 bits: palette 0 red, 1 blue; bottom row stored first. The mask
  // makes the top-left pixel transparent.
  const std::string palette("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  const std::string rows("\x01\x00\x00\x00\x00\x01\x00\x00", 8);  // bottom: blue red; top: red blue
  const std::string mask("\x00\x00\x00\x00\x80\x00\x00\x00", 8);  // top row's first bit set
  auto img = DecodeIconBitmap(Dib(2, 2, 8, palette, rows, mask));
  ASSERT_TRUE(img);
  EXPECT_EQ(Rgba(*img), std::string("\xff\x00\x00\x00"
                                    "\x00\x00\xff\xff"
                                    "\x00\x00\xff\xff"
                                    "\xff\x00\x00\xff",
                                    16));
  // 32 bits with alpha: the alpha bytes rule, the mask is ignored.
  const std::string bgra("\x10\x20\x30\x80\x11\x21\x31\xff\x12\x22\x32\x00\x13\x23\x33\x40", 16);
  img = DecodeIconBitmap(Dib(2, 2, 32, "", bgra, std::string(8, '\xff')));
  ASSERT_TRUE(img);
  EXPECT_EQ(Rgba(*img), std::string("\x32\x22\x12\x00\x33\x23\x13\x40"
                                    "\x30\x20\x10\x80\x31\x21\x11\xff",
                                    16));
  // 32 bits whose alpha is all zero, as old icons are: the mask rules.
  const std::string bgrx("\x10\x20\x30\x00\x11\x21\x31\x00\x12\x22\x32\x00\x13\x23\x33\x00", 16);
  img = DecodeIconBitmap(Dib(2, 2, 32, "", bgrx, std::string("\x40\0\0\0\0\0\0\0", 8)));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba[3], 255);
  EXPECT_EQ(img->rgba[7], 255);
  EXPECT_EQ(img->rgba[11], 255);
  EXPECT_EQ(img->rgba[15], 0);  // bottom row stored first: its second bit

  // Damaged images give nothing instead of reading outside.
  EXPECT_FALSE(DecodeIconBitmap(Dib(2, 2, 8, palette, rows, "")));            // no mask
  EXPECT_FALSE(DecodeIconBitmap(Dib(2, 2, 8, palette, rows.substr(4), "")));  // short rows
  EXPECT_FALSE(DecodeIconBitmap(Dib(2, 2, 8, palette.substr(4), rows, mask)));
  EXPECT_FALSE(DecodeIconBitmap(Dib(2, 2, 16, "", rows, mask)));
  EXPECT_FALSE(DecodeIconBitmap(Dib(0, 2, 8, palette, rows, mask)));
  EXPECT_FALSE(DecodeIconBitmap(std::string(39, '\0')));
}

class IconPngFiles : public test::Sandbox {};

// ImageMagick, an independent reader, finds in our PNG the pixels we put
// in, for an image larger than one stored block (65535 bytes).
TEST_F(IconPngFiles, ReaderGetsThePixelsBack) {
  if (std::system("command -v convert >/dev/null") != 0) {
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  }
  for (const int size : {1, 16, 200}) {
    SCOPED_TRACE(size);
    RgbaImage img;
    img.width = size;
    img.height = size / 2 + 1;
    for (int i = 0; i < img.width * img.height * 4; ++i) {
      img.rgba.push_back(static_cast<std::uint8_t>(i * 7 + i / 5));
    }
    Put("i.png", EncodePng(img));
    const std::string cmd =
        "convert '" + Path("i.png") + "' -depth 8 rgba:'" + Path("i.rgba") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(Get("i.rgba"), Rgba(img));
  }
}

TEST(IconPng, IcoImageToPngConvertsBitmapsAndKeepsPngs) {
  const std::string palette("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  const std::string dib = Dib(2, 2, 8, palette, std::string(8, '\0'), std::string(8, '\0'));
  ico::IcoImage bitmap;
  bitmap.width = 2;
  bitmap.height = 2;
  bitmap.bitCount = 8;
  bitmap.image = dib;
  auto png = IcoImageToPng(ico::BuildIcoFile({bitmap}));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 2);
  EXPECT_EQ(png->height, 2);
  EXPECT_EQ(png->png.substr(0, 4), "\x89PNG");

  RgbaImage big;
  big.width = big.height = 256;
  big.rgba.assign(256 * 256 * 4, 0x7f);
  ico::IcoImage stored;
  stored.bitCount = 32;
  stored.image = EncodePng(big);
  png = IcoImageToPng(ico::BuildIcoFile({stored}));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 256);
  EXPECT_EQ(png->png, stored.image);

  EXPECT_FALSE(IcoImageToPng(ico::BuildIcoFile({bitmap, stored})));  // not one image
  EXPECT_FALSE(IcoImageToPng("not an icon"));
}

}  // namespace
}  // namespace sitebox
