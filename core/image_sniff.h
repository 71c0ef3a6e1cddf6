// Which decoder a splash image goes to, from its first ten bytes.
#pragma once

#include <string_view>

namespace sitebox {

// Three independent tests on the first ten bytes turned to upper case: "BM"
// anywhere means a bitmap, "JFIF" a JPEG of the JFIF kind, "PNG" a PNG. A real
// file matches one of them; a JPEG without a JFIF block (Exif) matches none.
struct ImageKinds {
  bool bmp = false;
  bool jfif = false;
  bool png = false;
  friend bool operator==(const ImageKinds&, const ImageKinds&) = default;
};
ImageKinds SniffImage(std::string_view bytes);

}  // namespace sitebox
