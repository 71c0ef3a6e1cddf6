// A decoder for Windows bitmaps (BMP), as splash images come: uncompressed,
// 1, 4, 8, 24 or 32 bits per pixel, stored bottom-up or top-down.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sitebox {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3, rows top-down
};

// nullopt for anything that is not a complete bitmap of those kinds.
std::optional<RgbImage> DecodeBmp(std::string_view bytes);

}  // namespace sitebox
