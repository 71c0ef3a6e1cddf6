// The splash picture comes from whatever image file the author hands to the
// rebrand tools. Whatever the bytes, decoding must stay inside them and give
// either nothing or exactly width x height pixels.
#include <cstddef>
#include <cstdint>
#include <string>

#include "splash/splash_image.h"

using namespace sitebox::forms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const auto picture = DecodeSplashPicture(in);
  if (!picture) return 0;
  const std::size_t channels = picture->alpha ? 4 : 3;
  if (picture->width < 0 || picture->height < 0 ||
      picture->pixels.size() !=
          static_cast<std::size_t>(picture->width) * picture->height * channels) {
    __builtin_trap();
  }
  return 0;
}
