/*
 * Converts a one-image .ico file into a PNG. IcoImageToPng checks the container, then either
 * passes a stored PNG through unchanged or has DecodeIconBitmap turn the bitmap into top-down RGBA
 * rows, which EncodePng wraps in chunks. The encoder does not compress: it writes stored deflate
 * blocks, so the checksums are the only computation on the data. Unusable input gives nullopt at
 * whichever step finds it.
 */
#include "icon_png.h"

#include <algorithm>
#include <array>

#include "byte_reader.h"
#include "ico.h"

namespace sitebox {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

const std::array<std::uint32_t, 256>& CrcTable() {
  // Built on the first call and shared afterwards; initialization of a local static is
  // thread-safe.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      // 0xEDB88320 is the CRC-32 polynomial with its bits reversed, which is why the shifts go
      // right.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void AppendBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// A chunk: its length, type, data and the CRC of type and data.
void AppendChunk(std::string& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, while the CRC below also covers the four type bytes.
  AppendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  AppendBigEndian(out, Crc32(body));
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  const auto& table = CrcTable();
  std::uint32_t c = 0xffffffffu;
  for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

std::uint32_t Adler32(std::string_view bytes) {
  constexpr std::uint32_t kMod = 65521;
  std::uint32_t a = 1, b = 0;
  for (const char ch : bytes) {
    // Reducing at each byte keeps both sums below 65521, so neither can overflow and b fits the
    // upper 16 bits of the result.
    a = (a + static_cast<unsigned char>(ch)) % kMod;
    b = (b + a) % kMod;
  }
  return (b << 16) | a;
}

std::string EncodePng(const RgbaImage& image) {
  std::string out(kPngSignature);

  std::string header;
  AppendBigEndian(header, static_cast<std::uint32_t>(image.width));
  AppendBigEndian(header, static_cast<std::uint32_t>(image.height));
  header += '\x08';  // bits per sample
  header += '\x06';  // colour type: RGBA
  header += '\0';    // compression: deflate
  header += '\0';    // filter method
  header += '\0';    // no interlacing
  AppendChunk(out, "IHDR", header);

  // Each row starts with its filter byte, 0 (none).
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
  std::string raw;
  raw.reserve((rowBytes + 1) * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(image.rgba.data()) + y * rowBytes, rowBytes);
  }

  // A zlib stream of stored blocks: each holds at most 65535 bytes, with its
  // length and the length's complement; the last one has the final bit.
  std::string z = "\x78\x01";
  std::size_t at = 0;
  // Runs at least once, so even empty data gets a final block. A 256 x 256 image has (1024 + 1) *
  // 256 = 262400 raw bytes: four full blocks, then one of 260 with the final bit.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    AppendLittleEndian(z, n, 2);
    AppendLittleEndian(z, ~n & 0xffff, 2);
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // The Adler sum covers the raw rows, not the block headers, and is big-endian, unlike the block
  // lengths.
  AppendBigEndian(z, Adler32(raw));
  AppendChunk(out, "IDAT", z);
  AppendChunk(out, "IEND", "");
  return out;
}

std::optional<RgbaImage> DecodeIconBitmap(std::string_view b) {
  if (b.size() < 40) return std::nullopt;
  const std::uint32_t headerSize = LittleEndian<std::uint32_t>(b, 0);
  // Longer headers are accepted; the palette position is counted from the size stated here.
  if (headerSize < 40 || headerSize > b.size()) return std::nullopt;
  const auto w = static_cast<std::int32_t>(LittleEndian<std::uint32_t>(b, 4));
  const auto h2 = static_cast<std::int32_t>(LittleEndian<std::uint32_t>(b, 8));
  const int bpp = LittleEndian<std::uint16_t>(b, 14);
  const std::uint32_t compression = LittleEndian<std::uint32_t>(b, 16);
  if (compression != 0 && !(compression == 3 && bpp == 32)) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  // The height counts the colours and the mask; icons are stored bottom-up.
  if (w <= 0 || w > 1024 || h2 <= 0 || h2 % 2 != 0 || h2 / 2 > 1024) return std::nullopt;
  const int h = h2 / 2;

  std::uint64_t colours = 0;
  if (bpp <= 8) {
    colours = LittleEndian<std::uint32_t>(b, 32);
    // Zero means the full palette. A count beyond what the depth can index is treated the same, so
    // at 4 bits there are at most 16 colours.
    if (colours == 0 || colours > (1u << bpp)) colours = 1u << bpp;
  }
  const std::uint64_t palette = headerSize + (compression == 3 ? 12 : 0);
  // Rows are padded to 4 bytes: 20 pixels at 24 bits are 480 bits, hence 60 bytes, and their mask
  // row takes 4. The 64-bit arithmetic keeps sums with a large header size from wrapping.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * bpp + 31) / 32) * 4;
  const std::uint64_t maskStride = ((static_cast<std::uint64_t>(w) + 31) / 32) * 4;
  const std::uint64_t pixels = palette + colours * 4;
  const std::uint64_t mask = pixels + stride * h;
  // Some writers leave the mask out of 32-bit images; their alpha decides.
  const bool hasMask = mask + maskStride * h <= b.size();
  // With the colour data ending inside the input, the unchecked pixel and palette reads below stay
  // in bounds.
  if (mask > b.size() || (!hasMask && bpp != 32)) return std::nullopt;

  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    // Output row 0 is the last stored row.
    const std::uint64_t row = pixels + stride * (h - 1 - y);
    std::uint8_t* out = &img.rgba[static_cast<std::size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x, out += 4) {
      std::uint64_t src;
      if (bpp >= 24) {
        src = row + static_cast<std::uint64_t>(x) * (bpp / 8);
      } else {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * bpp;
        const auto byte = static_cast<std::uint8_t>(b[row + bit / 8]);
        // The leftmost pixel sits in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (index >= colours) return std::nullopt;
        src = palette + index * 4ull;
      }
      // Stored order is blue, green, red; the output wants red first.
      out[0] = static_cast<std::uint8_t>(b[src + 2]);
      out[1] = static_cast<std::uint8_t>(b[src + 1]);
      out[2] = static_cast<std::uint8_t>(b[src]);
      out[3] = bpp == 32 ? static_cast<std::uint8_t>(b[src + 3]) : 255;
      anyAlpha |= bpp == 32 && out[3] != 0;
    }
  }
  // Alpha of zero throughout is taken as unused, since the picture would be invisible; such an
  // image falls through to the mask.
  if (bpp == 32 && anyAlpha) return img;
  for (int y = 0; y < h; ++y) {
    const std::uint64_t row = mask + maskStride * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      std::uint8_t& alpha = img.rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
      // A set mask bit means transparent, the high bit being the leftmost pixel. Without a mask
      // all pixels become opaque.
      const bool transparent =
          hasMask && ((static_cast<std::uint8_t>(b[row + x / 8]) >> (7 - x % 8)) & 1) != 0;
      alpha = transparent ? 0 : 255;
    }
  }
  return img;
}

std::optional<IconPng> IcoImageToPng(std::string_view ico) {
  if (!ico::IsValidIcoData(ico)) return std::nullopt;
  const std::vector<ico::IcoEntry> entries = ico::ParseIcoDirectory(ico);
  if (entries.size() != 1) return std::nullopt;
  // The validity check has put this range inside the data, so substr cannot throw.
  const std::string_view image = ico.substr(entries[0].offset, entries[0].size);
  if (image.substr(0, kPngSignature.size()) == kPngSignature) {
    // The IHDR chunk comes first: its width and height follow its type.
    if (image.size() < 24 || image.substr(12, 4) != "IHDR") return std::nullopt;
    IconPng out;
    // Position 16 is the 8-byte signature plus the chunk's 4-byte length and 4-byte type. Values
    // from 2^31 up turn negative and are refused below.
    out.width = static_cast<int>(BigEndian<std::uint32_t>(image, 16));
    out.height = static_cast<int>(BigEndian<std::uint32_t>(image, 20));
    if (out.width <= 0 || out.height <= 0) return std::nullopt;
    out.png = std::string(image);
    return out;
  }
  const std::optional<RgbaImage> pixels = DecodeIconBitmap(image);
  if (!pixels) return std::nullopt;
  return IconPng{pixels->width, pixels->height, EncodePng(*pixels)};
}

}  // namespace sitebox
