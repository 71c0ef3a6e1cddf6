// .ico files and icon groups.
//
// An .ico file is a 6-byte header (reserved, type, image count N) followed by
// N directory entries of 16 bytes: width, height, colour count, reserved
// (one byte each), colour planes, bits per pixel (16-bit), the image's size
// and its offset from the start of the file (32-bit); the images lie wherever
// the entries say. An icon group resource is the same 6-byte header followed
// by N entries of 14 bytes: the first 12 bytes of the directory entry and the
// 16-bit id of the icon image resource that holds the image. All numbers are
// little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox::ico {

inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kDirEntrySize = 16;
inline constexpr std::size_t kGroupEntrySize = 14;
// Icon files above this size are refused before they are looked at.
inline constexpr std::uint32_t kMaxIcoFileSize = 1048576;

// True when `data` can be taken apart safely: at least the header, not an
// executable ("MZ"), room for every directory entry, and every image inside
// the data without 32-bit overflow of offset + size. Zero images is valid.
bool IsValidIcoData(std::string_view data);

struct IcoEntry {
  std::string header;  // the first 12 bytes of the directory entry
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};
// The directory of data that IsValidIcoData accepted.
std::vector<IcoEntry> ParseIcoDirectory(std::string_view data);

struct GroupEntry {
  std::string header;  // 12 bytes, as in the .ico directory
  std::uint16_t id = 0;
};
struct IconGroup {
  std::uint16_t reserved = 0;
  std::uint16_t type = 1;
  std::vector<GroupEntry> entries;
};
// Reads a group resource. The entries are those that fit whole in `data`;
// a group too short for its own header gives nullopt.
std::optional<IconGroup> ParseIconGroup(std::string_view data);
// The group resource bytes: 6 + 14 * N.
std::string BuildIconGroup(const IconGroup& group);

// One picture for an .ico file: the 12 header bytes are filled from the
// fields; `image` is the stored image (a DIB with its masks, or a PNG).
struct IcoImage {
  std::uint8_t width = 0;  // 0 stands for 256
  std::uint8_t height = 0;
  std::uint8_t colorCount = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  std::string image;
};
// A complete .ico file with the images in order, stored right after the
// directory.
std::string BuildIcoFile(const std::vector<IcoImage>& images);

// The entry of a group whose image suits a use at `size` pixels best: the
// nearest size, a larger one before a smaller one at the same distance
// (shrinking loses less than enlarging), then the most colours. Nothing
// for a group without entries.
std::optional<std::size_t> BestImageFor(const std::vector<GroupEntry>& entries, int size);
// A .ico file holding one image of a group: the entry's header, then `image`.
std::string IcoFileOfImage(const GroupEntry& entry, const std::string& image);

}  // namespace sitebox::ico
