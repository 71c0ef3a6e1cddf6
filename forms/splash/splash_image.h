// The splash picture's pixels, decoded from the image file's bytes without
// any toolkit, so that both splash windows (GTK's and the plain X one) show
// the same picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sitebox::forms {

struct SplashPicture {
  int width = 0;
  int height = 0;
  bool alpha = false;                // RGBA when set, RGB otherwise
  std::vector<std::uint8_t> pixels;  // rows top-down, no padding
};

// The picture chosen by SniffImage and decoded by the bitmap decoder, libjpeg
// or libpng; nullopt when none of them takes it. The three tests are
// independent; a later match replaces an earlier picture, which no real file
// triggers.
std::optional<SplashPicture> DecodeSplashPicture(const std::string& bytes);

// Whether DecodeSplashPicture takes the bytes: the splash modules' answer to
// the /splash tool.
bool ShowsSplashPicture(const std::string& bytes);

}  // namespace sitebox::forms
