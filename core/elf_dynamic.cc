/*
 * Reads from an ELF file's bytes its machine type, the libraries and symbol versions it needs, its
 * soname and its run paths, and expands $ORIGIN in such paths. ReadElfDynamic goes from the
 * program headers to the dynamic segment, then uses the loadable segments to turn virtual
 * addresses into file offsets for the string table and version records. Numbers are read through
 * Reader, which knows the byte order and refuses reads past the end. A file with nothing dynamic
 * gives an empty result, whereas nullopt means it is not ELF or its structure does not hold
 * together.
 */
#include "elf_dynamic.h"

#include "byte_reader.h"

#include <cctype>
#include <cstdint>

namespace sitebox {

namespace {

// Segment types and dynamic tags as the ELF format numbers them; kPt values are compared with a
// segment's type, kDt values with an entry's tag.
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint64_t kDtNull = 0;
constexpr std::uint64_t kDtNeeded = 1;
constexpr std::uint64_t kDtStrtab = 5;
constexpr std::uint64_t kDtStrsz = 10;
constexpr std::uint64_t kDtSoname = 14;
constexpr std::uint64_t kDtRpath = 15;
constexpr std::uint64_t kDtRunpath = 29;
constexpr std::uint64_t kDtVerneed = 0x6ffffffe;
constexpr std::uint64_t kDtVerneedNum = 0x6fffffff;
// Elf_Verneed and Elf_Vernaux have the same layout in both classes.
constexpr std::uint64_t kVerneedSize = 16;
constexpr std::uint64_t kVernauxSize = 16;
// A bound on the version records walked, so that a looping chain ends.
constexpr std::uint64_t kMaxVersionRecords = 4096;

// Reads fixed-size fields of the file in its own byte order; every read is
// checked against the file's end.
class Reader {
 public:
  // Keeps a view only, so the file's bytes must outlive the Reader.
  Reader(std::string_view bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  std::optional<std::uint64_t> Get(std::uint64_t offset, unsigned size) const {
    // Comparing `size` with the bytes left, rather than adding it to `offset`, keeps a huge offset
    // from wrapping around and passing. The first test keeps the subtraction from going below
    // zero.
    if (offset > bytes_.size() || bytes_.size() - offset < size) return std::nullopt;
    const auto at = static_cast<std::size_t>(offset);
    return big_ ? BigEndian(bytes_, at, size) : LittleEndian(bytes_, at, size);
  }

  std::size_t size() const { return bytes_.size(); }
  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
  bool big_;
};

struct Segment {
  std::uint32_t type;
  std::uint64_t offset, vaddr, filesz;
};

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty string gives one empty part.
// ExpandRunPaths later drops them.
std::vector<std::string> SplitColons(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = s.find(':', start);
    out.push_back(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

bool LooksLikeElf(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view(
                                                        "\x7f"
                                                        "ELF",
                                                        4);
}

std::optional<ElfIdentity> ReadElfIdentity(std::string_view bytes) {
  // Twenty bytes reach just past the two-byte machine field at offset 18, so the unchecked
  // dereference of Get below has a value.
  if (!LooksLikeElf(bytes) || bytes.size() < 20) return std::nullopt;
  const unsigned char cls = static_cast<unsigned char>(bytes[4]);
  const unsigned char data = static_cast<unsigned char>(bytes[5]);
  // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2 big);
  // other values are refused because no layout follows from them.
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return std::nullopt;
  const Reader r(bytes, data == 2);
  ElfIdentity id;
  id.machine = static_cast<std::uint16_t>(*r.Get(18, 2));
  id.is64 = cls == 2;
  id.bigEndian = data == 2;
  return id;
}

std::optional<ElfDynamic> ReadElfDynamic(std::string_view bytes) {
  if (!LooksLikeElf(bytes) || bytes.size() < 16) return std::nullopt;
  const unsigned char cls = static_cast<unsigned char>(bytes[4]);
  const unsigned char data = static_cast<unsigned char>(bytes[5]);
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return std::nullopt;
  const bool is64 = cls == 2;
  const Reader r(bytes, data == 2);
  // Addresses, offsets and sizes are as wide as the class, so this width selects the field sizes
  // throughout the function.
  const unsigned word = is64 ? 8 : 4;

  const auto phoff = r.Get(is64 ? 0x20 : 0x1C, word);
  const auto phentsize = r.Get(is64 ? 0x36 : 0x2A, 2);
  const auto phnum = r.Get(is64 ? 0x38 : 0x2C, 2);
  if (!phoff || !phentsize || !phnum) return std::nullopt;
  const std::uint64_t minEntry = is64 ? 56 : 32;
  if (*phnum == 0) return ElfDynamic{};
  // Entries may be larger than the known layout, since the loop steps by the stated size; smaller
  // ones would make the fields of neighbouring entries overlap.
  if (*phentsize < minEntry) return std::nullopt;

  std::vector<Segment> loads;
  std::optional<Segment> dynamic;
  for (std::uint64_t i = 0; i < *phnum; ++i) {
    // Count and entry size are 16-bit fields, so their product cannot overflow; only adding the
    // table's offset can.
    const std::uint64_t at = *phoff + i * *phentsize;
    if (at < *phoff) return std::nullopt;  // wrapped around
    const auto type = r.Get(at, 4);
    // The 64-bit layout has the flags field right after the type, which moves the offset from 4 to
    // 8 and shifts the fields after it.
    const auto offset = r.Get(at + (is64 ? 8 : 4), word);
    const auto vaddr = r.Get(at + (is64 ? 16 : 8), word);
    const auto filesz = r.Get(at + (is64 ? 32 : 16), word);
    if (!type || !offset || !vaddr || !filesz) return std::nullopt;
    const Segment s{static_cast<std::uint32_t>(*type), *offset, *vaddr, *filesz};
    if (s.type == kPtLoad) loads.push_back(s);
    // The first dynamic segment wins; later ones are ignored.
    if (s.type == kPtDynamic && !dynamic) dynamic = s;
  }
  // A statically linked program has no dynamic segment; that is a valid answer with empty lists,
  // not a failure.
  if (!dynamic) return ElfDynamic{};

  // The dynamic entries, up to DT_NULL or the segment's end.
  struct Entry {
    std::uint64_t tag, value;
  };
  // Entries are collected before any string is read, because the string table's address may come
  // after the entries that refer to it.
  std::vector<Entry> entries;
  std::optional<std::uint64_t> strtab, strsz, verneed, verneedNum;
  const std::uint64_t entrySize = 2ull * word;
  // With the whole segment known to lie inside the file, the sums in the loop below cannot wrap
  // around. A leftover shorter than one entry is ignored.
  if (dynamic->offset > r.size() || dynamic->filesz > r.size() - dynamic->offset) {
    return std::nullopt;
  }
  for (std::uint64_t at = dynamic->offset; at + entrySize <= dynamic->offset + dynamic->filesz;
       at += entrySize) {
    const auto tag = r.Get(at, word);
    const auto value = r.Get(at + word, word);
    if (!tag || !value) return std::nullopt;
    if (*tag == kDtNull) break;
    if (*tag == kDtStrtab) strtab = *value;
    if (*tag == kDtStrsz) strsz = *value;
    if (*tag == kDtVerneed) verneed = *value;
    if (*tag == kDtVerneedNum) verneedNum = *value;
    entries.push_back({*tag, *value});
  }

  ElfDynamic out;
  bool wantsStrings = false;
  for (const Entry& e : entries) {
    wantsStrings |=
        e.tag == kDtNeeded || e.tag == kDtSoname || e.tag == kDtRpath || e.tag == kDtRunpath;
  }
  wantsStrings |= verneed && verneedNum;
  // A missing string table matters only when something has to be read from it.
  if (!wantsStrings) return out;
  if (!strtab) return std::nullopt;

  // The string table's address is a virtual one: the loader finds it in the
  // loaded segment that covers it.
  std::optional<std::uint64_t> tableOffset;
  // Exclusive end of the string table as a file offset; it starts at the file's end and is
  // narrowed below.
  std::uint64_t tableLimit = r.size();
  for (const Segment& s : loads) {
    // Also keeps `r.size() - s.offset` below from wrapping around.
    if (s.offset > r.size()) continue;  // a segment that is not in the file
    // The subtraction form avoids overflow in vaddr + filesz. For example, with vaddr 0x1000,
    // offset 0x200, filesz 0x500 and a table at 0x1100, delta is 0x100, the table starts at 0x300
    // in the file and its limit is 0x700 if the file is longer. A stated size of 0x80 then lowers
    // the limit to 0x380.
    if (*strtab >= s.vaddr && *strtab - s.vaddr < s.filesz) {
      const std::uint64_t delta = *strtab - s.vaddr;
      if (delta >= r.size() - s.offset) return std::nullopt;
      tableOffset = s.offset + delta;
      // The table ends with its segment, the file, or its own stated size.
      if (s.filesz < r.size() - s.offset) tableLimit = s.offset + s.filesz;
      break;
    }
  }
  if (!tableOffset) return std::nullopt;
  if (strsz && *strsz < tableLimit - *tableOffset) tableLimit = *tableOffset + *strsz;

  // Looks up a string by its index from the start of the table. It fails if the index is outside
  // the table or no zero byte comes before the limit, so a string never runs into the data behind
  // the table.
  auto stringAt = [&](std::uint64_t index) -> std::optional<std::string> {
    if (index >= tableLimit - *tableOffset) return std::nullopt;
    const std::uint64_t begin = *tableOffset + index;
    const std::string_view rest = r.bytes().substr(begin, tableLimit - begin);
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, nul));
  };

  // The version records, at a virtual address too: a chain of files, each
  // with a chain of the versions needed from it.
  if (verneed && verneedNum) {
    std::optional<std::uint64_t> at;
    for (const Segment& s : loads) {
      // Same translation from virtual address to file offset as for the string table. Whether the
      // records fit into the file is checked as each one is read.
      if (s.offset <= r.size() && *verneed >= s.vaddr && *verneed - s.vaddr < s.filesz) {
        at = s.offset + (*verneed - s.vaddr);
        break;
      }
    }
    if (!at) return std::nullopt;
    std::uint64_t walked = 0;
    for (std::uint64_t file = 0; file < *verneedNum; ++file) {
      const auto count = r.Get(*at + 2, 2);
      const auto aux = r.Get(*at + 8, 4);
      const auto next = r.Get(*at + 12, 4);
      if (!count || !aux || !next || *at + kVerneedSize > r.size()) return std::nullopt;
      // Links are relative to the record that holds them: `aux` counts from the file record,
      // `auxNext` from the current version record.
      std::uint64_t auxAt = *at + *aux;
      for (std::uint64_t k = 0; k < *count; ++k) {
        // `walked` runs across all file records together, so the 4097th version record fails the
        // whole read.
        if (++walked > kMaxVersionRecords) return std::nullopt;
        const auto name = r.Get(auxAt + 8, 4);
        const auto auxNext = r.Get(auxAt + 12, 4);
        if (!name || !auxNext || auxAt + kVernauxSize > r.size()) return std::nullopt;
        std::optional<std::string> text = stringAt(*name);
        if (!text) return std::nullopt;
        out.versionsNeeded.push_back(*text);
        // A zero link ends the chain even if the stated count promises more; following it would
        // read the same record again.
        if (*auxNext == 0) break;
        auxAt += *auxNext;
      }
      if (*next == 0) break;
      *at += *next;
    }
  }

  // Second pass, now that strings can be resolved. Needed names and run paths keep the order of
  // their entries, and a repeated soname would leave the last one. One unreadable string fails the
  // whole result.
  for (const Entry& e : entries) {
    if (e.tag != kDtNeeded && e.tag != kDtSoname && e.tag != kDtRpath && e.tag != kDtRunpath) {
      continue;
    }
    std::optional<std::string> s = stringAt(e.value);
    if (!s) return std::nullopt;
    if (e.tag == kDtNeeded) out.needed.push_back(*s);
    if (e.tag == kDtSoname) out.soname = *s;
    if (e.tag == kDtRpath) {
      for (auto& p : SplitColons(*s)) out.rpath.push_back(p);
    }
    if (e.tag == kDtRunpath) {
      for (auto& p : SplitColons(*s)) out.runpath.push_back(p);
    }
  }
  return out;
}

// Replaces $ORIGIN textually without tidying the path: "$ORIGIN/../lib" with origin "/opt/bin"
// gives "/opt/bin/../lib". Entries that are empty or contain another variable are left out, so the
// result may be shorter than the input.
std::vector<std::string> ExpandRunPaths(const std::vector<std::string>& entries,
                                        std::string_view origin) {
  std::vector<std::string> out;
  for (const std::string& entry : entries) {
    std::string path;
    bool usable = !entry.empty();
    for (std::size_t i = 0; usable && i < entry.size();) {
      if (entry[i] != '$') {
        path += entry[i++];
        continue;
      }
      const std::string_view rest = std::string_view(entry).substr(i);
      // The braced form needs no look at the next character, because the brace ends the name; the
      // bare form below must not match a longer name such as "$ORIGINAL".
      if (rest.substr(0, 9) == "${ORIGIN}") {
        path += origin;
        i += 9;
      } else if (rest.substr(0, 7) == "$ORIGIN" &&
                 (rest.size() == 7 ||
                  !(std::isalnum(static_cast<unsigned char>(rest[7])) || rest[7] == '_'))) {
        path += origin;
        i += 7;
      } else {
        // This ends the loop and drops the whole entry, including any part already copied into
        // `path`.
        usable = false;  // $LIB, $PLATFORM: the system's folders, not ours
      }
    }
    if (usable) out.push_back(path);
  }
  return out;
}

}  // namespace sitebox
