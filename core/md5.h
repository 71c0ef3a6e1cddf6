// MD5 (RFC 1321). The path hash that names the work folder and the
// single-instance lock is the MD5 of the executable path, so every version of
// the product has to compute exactly this digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitebox {

std::array<std::uint8_t, 16> Md5(std::string_view data);
// 32 lower-case hexadecimal digits, first digest byte first, high nibble first.
std::string Md5Hex(std::string_view data);

}  // namespace sitebox
