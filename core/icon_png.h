// The product's icon images as PNG files, as desktop icon themes take them.
// An .ico image is either a PNG already or a device-independent bitmap: a
// BITMAPINFOHEADER whose height counts two pictures, the colours (1, 4, 8,
// 24 or 32 bits per pixel, rows bottom-up, each padded to four bytes) and
// below them a one-bit mask whose set bits are transparent. The PNG writer
// needs no compression library: it stores the pixels in deflate's
// uncompressed blocks, which every PNG reader takes, and icons are small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top-down
};

// The CRC-32 of PNG chunks (and zip, gzip): polynomial 0xEDB88320.
std::uint32_t Crc32(std::string_view bytes);
// zlib's Adler-32 checksum of the uncompressed data.
std::uint32_t Adler32(std::string_view bytes);

// A PNG file of the image: 8-bit RGBA, no interlacing, the pixels in stored
// deflate blocks.
std::string EncodePng(const RgbaImage& image);

// The pixels of an icon's bitmap image (the bytes an .ico entry points at,
// when they are not a PNG). A 32-bit image takes its transparency from its
// alpha bytes, unless they are all zero (older icons leave them so and use
// the mask); the others from the mask. nullopt for anything else.
std::optional<RgbaImage> DecodeIconBitmap(std::string_view dib);

struct IconPng {
  int width = 0;
  int height = 0;
  std::string png;
};
// The one image of a one-image .ico file (as TKel::LoadMainIcon gives) as
// a PNG: a stored PNG as it is, a bitmap converted. nullopt when the file
// or its image cannot be read.
std::optional<IconPng> IcoImageToPng(std::string_view ico);

}  // namespace sitebox
