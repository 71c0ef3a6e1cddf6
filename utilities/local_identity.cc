/*
 * Secrets and loopback addresses both draw on RandomBytes, which returns the full count or throws,
 * so neither is built from partly filled bytes.
 */
#include "local_identity.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace sitebox {

std::string RandomBytes(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so each pass continues after those already got.
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception(std::string("Cannot make a secret: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  return raw;
}

std::string NewSecretHex(std::size_t bytes) {
  const std::string raw = RandomBytes(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, since a negative char would index before kDigits; 0xA7 gives "a7".
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string NewLoopbackAddress() {
  for (;;) {
    // A refused draw is replaced whole, not adjusted, which keeps the allowed addresses equally
    // likely.
    const std::string raw = RandomBytes(3);
    const auto b = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(raw[i])); };
    // 127.0.0.1 is everyone's; x.y.0 and x.y.255 look like a network's own
    // addresses to some tools.
    if (b(2) == 0 || b(2) == 255 || (b(0) == 0 && b(1) == 0 && b(2) == 1)) continue;
    return "127." + std::to_string(b(0)) + "." + std::to_string(b(1)) + "." + std::to_string(b(2));
  }
}

}  // namespace sitebox
