// SHA-256 (FIPS 180-4). Resource listings name every resource by the digest
// of its bytes, so authors can compare a patched executable with the files
// they patched it from.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sitebox {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

// The digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace sitebox
