// Fixed-width unsigned numbers in the byte order a file format sets: the
// .ico and icon group headers, the resource bundle, BMP and ELF files. Every
// parser of outside input reads its numbers here, so each checks only that
// the bytes lie inside its data, never how they are put together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitebox {

// The `width` bytes (at most eight) at `at`, least significant first. The
// caller has checked that they lie inside `b`.
template <typename T = std::uint64_t>
T LittleEndian(std::string_view b, std::size_t at, unsigned width = sizeof(T)) {
  std::uint64_t v = 0;
  for (unsigned i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return static_cast<T>(v);
}

// The same, most significant first.
template <typename T = std::uint64_t>
T BigEndian(std::string_view b, std::size_t at, unsigned width = sizeof(T)) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return static_cast<T>(v);
}

// Appends the low `width` bytes of `v`, least significant first.
inline void AppendLittleEndian(std::string& b, std::uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace sitebox
