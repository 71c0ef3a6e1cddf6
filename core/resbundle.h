// The resources an executable carries: the model and the bundle's bytes.
//
// Model. A resource is a type (RT_ICON 3, RT_RCDATA 10, RT_GROUP_ICON 14, or
// any other 16-bit number), a name that is either a 16-bit integer id or a
// string, a 16-bit language and its bytes. String names match without regard
// to ASCII letter case and are stored in upper case, as Windows resource
// compilers store them, so that names written for those tools keep working. A
// string name is 1 to 255 printable ASCII
// characters other than the blank, and not digits only, so that a listing
// line and a command-line argument can always tell a name from an id.
//
// Where the bundle lives. The linker writes the ELF image; the build then
// appends the bundle to it. The loader maps only what the ELF headers name, so
// trailing bytes cost nothing at run time. Readers find the bundle from a
// fixed-size footer at the very end of the file:
//
//   [ ELF image | body | footer ]
//
// All numbers are little-endian.
//
// Footer, 32 bytes, the last bytes of the file:
//   0   8  magic "SBXRES\r\n" (the line-end bytes catch text-mode mangling)
//   8   8  offset of the body from the start of the file (= size of the image)
//   16  8  size of the body in bytes
//   24  4  CRC-32 (IEEE 802.3, as zlib computes it) of the body
//   28  4  format version, 1
// The footer is valid only when offset + size + 32 equals the file size.
//
// Body:
//   0   4  format version, 1
//   4   4  entry count N
//   8      N entries of 32 bytes each:
//            0   2  type
//            2   2  language
//            4   2  name kind: 0 integer id, 1 string
//            6   2  integer id (0 for a string name)
//            8   4  offset of the name's bytes in the body (0 for an id)
//            12  4  length of the name in bytes (0 for an id)
//            16  8  offset of the data in the body
//            24  8  size of the data in bytes
//   then the names and the data, wherever the entries say.
// The writer puts the names after the entry table and the data after the
// names, each resource's data in entry order; entries are sorted by type, then
// string names (in upper case) before ids, ids ascending, then language. The
// reader does not rely on that packing or order: it checks that every range
// lies inside the body, that every name is well formed and that no two entries
// share type, name and language; anything else is a damaged bundle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox::res {

inline constexpr std::uint16_t RT_ICON = 3;
inline constexpr std::uint16_t RT_RCDATA = 10;
inline constexpr std::uint16_t RT_GROUP_ICON = 14;

inline constexpr std::uint16_t kLangNeutral = 0;
inline constexpr std::uint16_t kLangEnglishUs = 1033;
inline constexpr std::uint16_t kLangChinesePrc = 2052;

inline constexpr std::size_t kFooterSize = 32;
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kBodyHeaderSize = 8;
inline constexpr std::size_t kMaxNameLength = 255;
inline constexpr std::uint32_t kFormatVersion = 1;

// A resource name: an integer id, or a string.
struct ResName {
  bool isId = false;
  std::uint16_t id = 0;
  std::string text;  // upper case when isId is false

  static ResName Id(std::uint16_t id) { return {true, id, {}}; }
  // The name in its stored form; nullopt when `s` is no valid string name.
  static std::optional<ResName> Text(std::string_view s);
  // A command-line argument: digits only (up to 65535) make an id, anything
  // else a string name.
  static std::optional<ResName> Parse(std::string_view s);

  bool Matches(const ResName& other) const;
  // The id in decimal or the stored string, as listings show it.
  std::string ToString() const;
};

struct Resource {
  std::uint16_t type = 0;
  ResName name;
  std::uint16_t language = 0;
  std::string data;
};

// The resources of one executable, in the writer's order.
class ResourceSet {
 public:
  const std::vector<Resource>& All() const { return items_; }
  bool Empty() const { return items_.empty(); }

  // The resource with this type and name under `language`, or under any
  // language (the first in stored order) when `language` is nullopt.
  const Resource* Find(std::uint16_t type, const ResName& name,
                       std::optional<std::uint16_t> language = std::nullopt) const;
  // The first language the resource exists under, in stored order.
  std::optional<std::uint16_t> FirstLanguage(std::uint16_t type, const ResName& name) const;

  // Adds the resource or replaces the one with the same type, name and
  // language. False (and nothing changed) when the name is not a valid one.
  bool Put(Resource r);
  // Removes the resource; true when it was there.
  bool Remove(std::uint16_t type, const ResName& name, std::uint16_t language);

 private:
  friend std::optional<ResourceSet> ParseBody(std::string_view body);
  std::vector<Resource> items_;  // always sorted, see the writer's order above
};

// Where an executable's bundle lies, read from its last kFooterSize bytes.
struct BundleLocation {
  std::uint64_t bodyOffset = 0;
  std::uint64_t bodySize = 0;
  std::uint32_t crc = 0;
};

enum class FooterState {
  kNone,     // no footer magic: not an executable of ours (or one without resources)
  kDamaged,  // the magic is there, the rest does not add up
  kValid,
};

// Reads the footer. `footer` must be the last kFooterSize bytes of a file of
// `fileSize` bytes (fewer bytes when the file is shorter).
FooterState ReadFooter(std::string_view footer, std::uint64_t fileSize, BundleLocation& out);

// Parses a body. nullopt when it is damaged in any way; never reads outside
// `body`, whatever its bytes say.
std::optional<ResourceSet> ParseBody(std::string_view body);

// One entry of a body and where its bytes lie in the body.
struct ResourceSpan {
  std::uint16_t type = 0;
  ResName name;
  std::uint16_t language = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// The entries of a body, checked as ParseBody checks them (ParseBody is this
// and a copy of each entry's bytes), in the writer's order; nullopt for a
// body ParseBody refuses. For a reader that wants one resource of a large
// bundle without copying all of them.
std::optional<std::vector<ResourceSpan>> ParseBodyIndex(std::string_view body);
// The span of the resource with this type and name, under `language` or
// (nullopt) the first language in stored order, as ResourceSet::Find.
const ResourceSpan* FindSpan(const std::vector<ResourceSpan>& spans, std::uint16_t type,
                             const ResName& name,
                             std::optional<std::uint16_t> language = std::nullopt);
// The body and footer of a set, for a file whose image is `imageSize` bytes.
std::string SerializeBundle(const ResourceSet& set, std::uint64_t imageSize);

// A whole file held in memory: the bundle found at its end.
struct ParsedFile {
  FooterState state = FooterState::kNone;
  std::uint64_t imageSize = 0;  // the whole file when there is no bundle
  ResourceSet resources;
};
ParsedFile ParseFile(std::string_view file);

std::uint32_t Crc32(std::string_view data, std::uint32_t crc = 0);

}  // namespace sitebox::res
