/*
 * Walks a binary settings block entry by entry to find one named integer, and picks a window scale
 * from an environment value or a desktop factor. Entries vary in length, so those before the match
 * must be measured to reach the next. The two functions share no state.
 */
#include "xsettings.h"

#include <cstddef>

#include "byte_reader.h"
#include "window_geometry.h"

namespace sitebox {

namespace {

enum SettingType : unsigned { kInteger = 0, kString = 1, kColor = 2 };

// Lengths in the block are padded to whole 32-bit units.
std::size_t Padded(std::size_t n) {
  // Rounds up: 5 gives 8, while 8 stays 8 and 0 stays 0.
  return (n + 3) / 4 * 4;
}

}  // namespace

std::optional<std::int32_t> XSettingsInteger(std::string_view block, std::string_view name) {
  // Header: byte order (0 least significant first), 3 unused, serial, count.
  if (block.size() < 12) return std::nullopt;
  const bool msbFirst = block[0] == 1;
  if (block[0] != 0 && !msbFirst) return std::nullopt;
  auto number = [&](std::size_t at, unsigned width) {
    return msbFirst ? BigEndian<std::uint32_t>(block, at, width)
                    : LittleEndian<std::uint32_t>(block, at, width);
  };
  const std::uint32_t count = number(8, 4);
  std::size_t at = 12;
  // Here `at` never exceeds block.size(), so the unsigned subtractions below cannot wrap; a count
  // too large for the data ends in nullopt.
  for (std::uint32_t i = 0; i < count; ++i) {
    // Type, 1 unused, name length, the name padded, the last change's serial.
    if (block.size() - at < 4) return std::nullopt;
    const unsigned type = static_cast<unsigned char>(block[at]);
    const std::size_t nameLength = number(at + 2, 2);
    // For an entry at 12 with a 5-byte name: 12 + 4 + 8 + 4 = 28.
    const std::size_t valueAt = at + 4 + Padded(nameLength) + 4;
    if (block.size() < valueAt) return std::nullopt;
    const std::string_view settingName = block.substr(at + 4, nameLength);
    std::size_t valueLength = 0;
    switch (type) {
      case kInteger:
        valueLength = 4;
        break;
      case kString:
        if (block.size() - valueAt < 4) return std::nullopt;
        valueLength = 4 + Padded(number(valueAt, 4));
        break;
      case kColor:
        valueLength = 8;
        break;
      default:
        return std::nullopt;  // nothing after an unknown kind can be found
    }
    if (block.size() - valueAt < valueLength) return std::nullopt;
    // A setting of the same name but another kind is stepped over, and the search goes on.
    if (type == kInteger && settingName == name) {
      return static_cast<std::int32_t>(number(valueAt, 4));
    }
    at = valueAt + valueLength;
  }
  return std::nullopt;
}

int WindowScaleOnX(const char* gdkScale, std::optional<std::int32_t> desktopFactor) {
  if (gdkScale != nullptr) return WindowScaleFromEnv(gdkScale);
  // Zero and negative factors count as unset.
  if (!desktopFactor || *desktopFactor < 1) return 1;
  return *desktopFactor > kMaxWindowScale ? kMaxWindowScale : *desktopFactor;
}

}  // namespace sitebox
