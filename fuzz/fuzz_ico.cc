// IsValidIcoData guards everything the patcher does with an icon file: once
// it says yes, taking the directory apart and copying every image must stay
// inside the data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ico.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!ico::IsValidIcoData(in)) return 0;
  std::size_t total = 0;
  for (const auto& e : ico::ParseIcoDirectory(in)) {
    // substr throws when the range starts outside; ASan catches a read past it.
    std::string_view image = in.substr(e.offset, e.size);
    if (image.size() != e.size) __builtin_trap();
    total += image.empty() ? 0 : static_cast<unsigned char>(image.back());
  }
  (void)total;
  return 0;
}
