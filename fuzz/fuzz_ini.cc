// The INI engine reads and rewrites files that users and other programs
// edit. Input: a section name and a key name on the first two lines, then
// the INI text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ini.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto line = [&in]() {
    std::size_t nl = in.find('\n');
    std::string_view s = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    return s;
  };
  const std::string_view section = line();
  const std::string_view key = line();
  const std::string_view text = in;

  (void)ini::Read(text, section, key);
  (void)ini::SectionKeys(text, section);
  (void)ini::Sections(text);
  const std::string written = ini::Write(text, section, key, "v");
  // The rules promise that a written key reads back, as long as the names
  // themselves can be written (no line breaks, brackets or '=' in them).
  const bool plainNames = !section.empty() && !key.empty() &&
                          section.find_first_of("[]\r\n") == std::string_view::npos &&
                          key.find_first_of("=;[\r\n") == std::string_view::npos &&
                          ini::TrimBlanks(key) == key && ini::TrimBlanks(section) == section;
  if (plainNames) {
    auto back = ini::Read(written, section, key);
    if (!back || *back != "v") __builtin_trap();
  }
  const std::string deleted = ini::Delete(written, section, key);
  (void)ini::Read(deleted, section, key);
  return 0;
}
