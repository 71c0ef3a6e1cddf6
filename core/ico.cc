/*
 * Reads and writes the two little-endian layouts that share a 6-byte header: .ico files, whose
 * entries point at images by offset, and icon groups, whose entries name them by id. For a file,
 * IsValidIcoData comes before ParseIcoDirectory, which copies sizes and offsets without checking
 * them. For a group, ParseIconGroup yields the entries, BestImageFor picks an index among them,
 * and IcoFileOfImage joins that entry with its image bytes into a one-image file.
 */
#include "ico.h"

#include "byte_reader.h"

#include <cstdlib>

namespace sitebox::ico {
bool IsValidIcoData(std::string_view data) {
  if (data.size() < kHeaderSize) return false;
  if (data[0] == 'M' && data[1] == 'Z') return false;
  const std::uint32_t count = LittleEndian<std::uint16_t>(data, 4);
  // Must precede the loop, which reads the entries without further bounds checks.
  if (data.size() < kHeaderSize + std::size_t{count} * kDirEntrySize) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = kHeaderSize + i * kDirEntrySize;
    const std::uint32_t size = LittleEndian<std::uint32_t>(data, e + 8);
    const std::uint32_t offset = LittleEndian<std::uint32_t>(data, e + 12);
    // The check is made in 32 bits on purpose: a directory whose offset and
    // size wrap around is exactly the lie it has to catch.
    const std::uint32_t end = offset + size;
    // Offset 0xFFFFFFF0 with size 0x20 wraps to end 0x10, which is below the offset and is
    // refused. An image may end exactly at the end of the data.
    if (end < offset || end > data.size()) return false;
  }
  return true;
}

std::vector<IcoEntry> ParseIcoDirectory(std::string_view data) {
  std::vector<IcoEntry> out;
  if (data.size() < kHeaderSize) return out;
  const std::uint32_t count = LittleEndian<std::uint16_t>(data, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = kHeaderSize + i * kDirEntrySize;
    // A count larger than the data holds ends the list early; the entries read so far are
    // returned.
    if (e + kDirEntrySize > data.size()) break;
    out.push_back({std::string(data.substr(e, 12)), LittleEndian<std::uint32_t>(data, e + 8),
                   LittleEndian<std::uint32_t>(data, e + 12)});
  }
  return out;
}

std::optional<IconGroup> ParseIconGroup(std::string_view data) {
  if (data.size() < kHeaderSize) return std::nullopt;
  IconGroup g;
  g.reserved = LittleEndian<std::uint16_t>(data, 0);
  g.type = LittleEndian<std::uint16_t>(data, 2);
  const std::uint32_t count = LittleEndian<std::uint16_t>(data, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = kHeaderSize + i * kGroupEntrySize;
    if (e + kGroupEntrySize > data.size()) break;
    g.entries.push_back(
        {std::string(data.substr(e, 12)), LittleEndian<std::uint16_t>(data, e + 12)});
  }
  return g;
}

std::string BuildIconGroup(const IconGroup& group) {
  std::string out;
  AppendLittleEndian(out, group.reserved, 2);
  AppendLittleEndian(out, group.type, 2);
  AppendLittleEndian(out, static_cast<std::uint32_t>(group.entries.size()), 2);
  for (const auto& e : group.entries) {
    std::string header = e.header;
    // Pads or cuts the header to 12 bytes, so an entry takes 14 bytes whatever the caller filled
    // in; a different length would shift all later entries.
    header.resize(12, '\0');
    out += header;
    AppendLittleEndian(out, e.id, 2);
  }
  return out;
}

std::string BuildIcoFile(const std::vector<IcoImage>& images) {
  std::string out;
  AppendLittleEndian(out, 0, 2);
  AppendLittleEndian(out, 1, 2);
  AppendLittleEndian(out, static_cast<std::uint32_t>(images.size()), 2);
  // The first image lies right behind the directory: with two images, at 6 + 2 * 16 = 38.
  std::uint32_t offset = static_cast<std::uint32_t>(kHeaderSize + images.size() * kDirEntrySize);
  for (const auto& im : images) {
    out += static_cast<char>(im.width);
    out += static_cast<char>(im.height);
    out += static_cast<char>(im.colorCount);
    out += '\0';
    AppendLittleEndian(out, im.planes, 2);
    AppendLittleEndian(out, im.bitCount, 2);
    AppendLittleEndian(out, static_cast<std::uint32_t>(im.image.size()), 4);
    AppendLittleEndian(out, offset, 4);
    // Advances in the order in which the images are appended below; the two loops must keep the
    // same order or the offsets point at the wrong image.
    offset += static_cast<std::uint32_t>(im.image.size());
  }
  for (const auto& im : images) out += im.image;
  return out;
}

namespace {

// The size an entry stands for; 0 in the header means 256.
int EntrySize(const GroupEntry& e) {
  const int w = e.header.empty() ? 0 : static_cast<unsigned char>(e.header[0]);
  return w == 0 ? 256 : w;
}

// Bits per pixel; old files give only the palette's colour count.
int EntryBits(const GroupEntry& e) {
  // The bit count occupies bytes 6 and 7, so a shorter header cannot give one.
  if (e.header.size() < 8) return 0;
  const int bits = LittleEndian<std::uint16_t>(e.header, 6);
  if (bits != 0) return bits;
  const int colors = static_cast<unsigned char>(e.header[2]);
  // Finds the smallest b with 2^b >= colors: 16 colours give 4, 17 give 5, and a count of 0 gives
  // 0.
  int b = 0;
  while ((1 << b) < colors) ++b;
  return b;
}

}  // namespace

std::optional<std::size_t> BestImageFor(const std::vector<GroupEntry>& entries, int size) {
  std::optional<std::size_t> best;
  auto better = [&](const GroupEntry& a, const GroupEntry& b) {
    // For a use at 40 pixels, entries of 32 and 48 are both 8 away, and the next test prefers 48.
    // Distance is measured on the width alone.
    const int da = std::abs(EntrySize(a) - size), db = std::abs(EntrySize(b) - size);
    if (da != db) return da < db;
    if (EntrySize(a) != EntrySize(b)) return EntrySize(a) > EntrySize(b);
    return EntryBits(a) > EntryBits(b);
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The comparison is strict, so among equal entries the first one stays.
    if (!best || better(entries[i], entries[*best])) best = i;
  }
  return best;
}

std::string IcoFileOfImage(const GroupEntry& entry, const std::string& image) {
  std::string out;
  AppendLittleEndian(out, 0, 2);
  AppendLittleEndian(out, 1, 2);
  AppendLittleEndian(out, 1, 2);
  // The group's 12 header bytes end with the image's size; the file gets
  // the size of the image it really holds.
  std::string header = entry.header;
  // Keeps width to bits per pixel (8 bytes) and drops the group's own size field, bytes 8 to 11.
  header.resize(8, '\0');
  out += header;
  AppendLittleEndian(out, static_cast<std::uint32_t>(image.size()), 4);
  // The single image starts at 6 + 16 = 22.
  AppendLittleEndian(out, static_cast<std::uint32_t>(kHeaderSize + kDirEntrySize), 4);
  return out + image;
}

}  // namespace sitebox::ico
