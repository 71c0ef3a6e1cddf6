/*
 * Searches an upper-cased copy of the leading bytes, so the caller's data stays untouched and
 * input shorter than ten bytes is searched whole.
 */
#include "image_sniff.h"

#include <string>

namespace sitebox {

ImageKinds SniffImage(std::string_view bytes) {
  std::string head(bytes.substr(0, 10));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  ImageKinds k;
  k.bmp = head.find("BM") != std::string::npos;
  k.jfif = head.find("JFIF") != std::string::npos;
  k.png = head.find("PNG") != std::string::npos;
  return k;
}

}  // namespace sitebox
