/*
 * Turns the bytes of a bitmap into top-down RGB rows. The header checks come first, because the
 * copying loop relies on them: the pixel block and, for 8 bits or fewer, the palette must fit
 * before it starts. A failed check gives nullopt, never a partial image.
 */
#include "bmp_decode.h"

#include "byte_reader.h"

#include <cstdlib>

namespace sitebox {

std::optional<RgbImage> DecodeBmp(std::string_view b) {
  // 54 bytes are the 14-byte file header plus a 40-byte info header, so the fixed-offset reads
  // below stay in range.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t dataOffset = LittleEndian<std::uint32_t>(b, 10);
  const std::uint32_t headerSize = LittleEndian<std::uint32_t>(b, 14);
  if (headerSize < 40 || 14 + static_cast<std::uint64_t>(headerSize) > b.size()) {
    return std::nullopt;
  }
  const std::int32_t w = static_cast<std::int32_t>(LittleEndian<std::uint32_t>(b, 18));
  const std::int32_t h = static_cast<std::int32_t>(LittleEndian<std::uint32_t>(b, 22));
  const int bpp = LittleEndian<std::uint16_t>(b, 28);
  const std::uint32_t compression = LittleEndian<std::uint32_t>(b, 30);
  // 3 (bit fields) with 32 bits is how many tools write plain BGRX pixels.
  if (compression != 0 && !(compression == 3 && bpp == 32)) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  if (w <= 0 || h == 0 || w > 16384 || std::abs(static_cast<long long>(h)) > 16384) {
    return std::nullopt;
  }
  const bool topDown = h < 0;
  const int height = topDown ? -h : h;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4, so the
  // stride is 16.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
  if (dataOffset + stride * height > b.size()) return std::nullopt;

  std::uint32_t colours = 0;
  const std::size_t palette = 14 + headerSize;
  if (bpp <= 8) {
    colours = LittleEndian<std::uint32_t>(b, 46);
    if (colours == 0 || colours > (1u << bpp)) colours = 1u << bpp;
    // The palette must end before the pixels start; the size check above then puts it inside the
    // buffer too.
    if (palette + colours * 4ull > dataOffset) return std::nullopt;
  }

  RgbImage img;
  img.width = w;
  img.height = height;
  img.rgb.resize(static_cast<std::size_t>(w) * height * 3);
  for (int y = 0; y < height; ++y) {
    const std::size_t row = dataOffset + stride * (topDown ? y : height - 1 - y);
    std::uint8_t* out = &img.rgb[static_cast<std::size_t>(y) * w * 3];
    for (int x = 0; x < w; ++x, out += 3) {
      std::size_t src;
      if (bpp >= 24) {
        src = row + static_cast<std::size_t>(x) * (bpp / 8);
      } else {
        const std::size_t bit = static_cast<std::size_t>(x) * bpp;
        const std::uint8_t byte = static_cast<std::uint8_t>(b[row + bit / 8]);
        // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 1 gives bit 4,
        // shift 8 - 4 - 4 = 0 and mask 15, the low half of the byte.
        const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (index >= colours) return std::nullopt;
        src = palette + index * 4;
      }
      // Pixels and palette entries both store blue, green, red, so one swap serves both; a fourth
      // byte is ignored.
      out[0] = static_cast<std::uint8_t>(b[src + 2]);
      out[1] = static_cast<std::uint8_t>(b[src + 1]);
      out[2] = static_cast<std::uint8_t>(b[src]);
    }
  }
  return img;
}

}  // namespace sitebox
