// IsValidIcoData guards everything the patcher does with an icon file: once
// it says yes, taking the directory apart and copying every image must stay
// inside the data. The same bytes read as an icon group (the window's icon
// comes from the group of a patched executable) must give a choice of image
// that lies among the group's entries. Packages decode the images to PNGs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ico.h"
#include "icon_png.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto group = ico::ParseIconGroup(in)) {
    for (int want : {16, 32, 48}) {
      const auto best = ico::BestImageFor(group->entries, want);
      if (best.has_value() != !group->entries.empty()) __builtin_trap();
      if (best && *best >= group->entries.size()) __builtin_trap();
      if (best && !ico::IsValidIcoData(ico::IcoFileOfImage(group->entries[*best], "x"))) {
        __builtin_trap();
      }
    }
  }
  // Packaging turns the author's icon images into PNGs; a decoded image
  // holds exactly its pixels.
  if (const auto png = IcoImageToPng(in)) {
    if (png->width <= 0 || png->height <= 0) __builtin_trap();
  }
  if (const auto bitmap = DecodeIconBitmap(in)) {
    if (bitmap->rgba.size() != static_cast<std::size_t>(bitmap->width) * bitmap->height * 4) {
      __builtin_trap();
    }
  }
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
