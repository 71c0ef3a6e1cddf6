/*
 * Computes two pairing strings: a cookie name from a port, and a printable digest from certificate
 * bytes.
 */
#include "office_protocol.h"

#include "sha256.h"

namespace sitebox {

std::string DeviceKeyCookie(int officePort) {
  return "siteboxdevice" + std::to_string(officePort);
}

std::string CertificateFingerprint(std::string_view der) {
  Sha256 digest;
  digest.Update(der);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : digest.Finish()) {
    // Empty only before the first byte, so bytes 0x0A, 0xFF give "0A:FF".
    if (!out.empty()) out += ':';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace sitebox
