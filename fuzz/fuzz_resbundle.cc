// The resource bundle reader meets whatever lies at the end of a file it is
// pointed at. The input is tried as a whole file (footer, checksum, body), as
// a body without the checksum in the way, and as an icon group. Whatever the
// reader accepts must survive a write and read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ico.h"
#include "resbundle.h"

using namespace sitebox;

namespace {

void RoundTrip(const res::ResourceSet& set) {
  const std::string bundle = res::SerializeBundle(set, 0);
  const res::ParsedFile again = res::ParseFile(bundle);
  if (again.state != res::FooterState::kValid) __builtin_trap();
  const auto& a = set.All();
  const auto& b = again.resources.All();
  if (a.size() != b.size()) __builtin_trap();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].language != b[i].language || !a[i].name.Matches(b[i].name) ||
        a[i].data != b[i].data) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const res::ParsedFile file = res::ParseFile(in);
  if (file.state == res::FooterState::kValid) RoundTrip(file.resources);
  if (auto body = res::ParseBody(in)) RoundTrip(*body);
  if (auto group = ico::ParseIconGroup(in)) (void)ico::BuildIconGroup(*group);
  return 0;
}
