// What a client product reads from the office's network and from its user:
// the pairing API's answer (any server that answers on the address) and a
// typed address. Input: a first byte choosing the HTTP status, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "office_client.h"
#include "office_protocol.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr int kStatus[] = {200, 403, 429, 500};
  const int status = kStatus[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const PairAnswer answer = ParsePairAnswer(status, text);
  // A key let through is fit for a cookie's value.
  if (answer.kind == PairAnswer::kPaired) {
    if (answer.key.empty() || answer.id.empty()) __builtin_trap();
    for (char c : answer.key) {
      if (c == ';' || c == ',' || c <= ' ' || c == '"') __builtin_trap();
    }
  }
  std::string why;
  const auto address = ParseOfficeAddress(text, &why);
  if (!address) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  // An address written back reads as itself, and is one URL's host and port.
  if (address->port < 1 || address->port > 65535) __builtin_trap();
  if (ParseOfficeAddress(OfficeAddressText(*address)) != address) __builtin_trap();
  const std::string url = OfficeUrl(*address);
  if (url.find_first_of("/?#@", 8) != url.size() - 1) __builtin_trap();
  (void)PinMatches(text, CertificateFingerprint(text));
  return 0;
}
