#include "resbundle.h"

#include "byte_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

namespace sitebox::res {
namespace {

constexpr char kFooterMagic[8] = {'S', 'B', 'X', 'R', 'E', 'S', '\r', '\n'};

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Stored order: type, then string names before ids, then the name, then the
// language: the order of a Windows resource directory, so that a listing
// reads as the resource tools that authors know list it.
auto Key(const Resource& r) {
  return std::make_tuple(r.type, r.name.isId, r.name.id, std::string_view(r.name.text), r.language);
}

// True when [offset, offset + size) lies inside `total`, without overflow.
bool InRange(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

std::optional<ResName> ResName::Text(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameLength) return std::nullopt;
  bool allDigits = true;
  ResName n;
  for (char c : s) {
    if (c <= ' ' || c > '~') return std::nullopt;
    if (c < '0' || c > '9') allDigits = false;
    n.text += Upper(c);
  }
  if (allDigits) return std::nullopt;
  return n;
}

std::optional<ResName> ResName::Parse(std::string_view s) {
  if (!s.empty() && s.size() <= 5 &&
      std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long v = 0;
    for (char c : s) v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v <= 0xffff) return Id(static_cast<std::uint16_t>(v));
    return std::nullopt;
  }
  return Text(s);
}

bool ResName::Matches(const ResName& other) const {
  if (isId != other.isId) return false;
  if (isId) return id == other.id;
  // Both are stored in upper case.
  return text == other.text;
}

std::string ResName::ToString() const {
  return isId ? std::to_string(id) : text;
}

const Resource* ResourceSet::Find(std::uint16_t type, const ResName& name,
                                  std::optional<std::uint16_t> language) const {
  for (const auto& r : items_) {
    if (r.type == type && r.name.Matches(name) && (!language || r.language == *language)) {
      return &r;
    }
  }
  return nullptr;
}

std::optional<std::uint16_t> ResourceSet::FirstLanguage(std::uint16_t type,
                                                        const ResName& name) const {
  const Resource* r = Find(type, name);
  if (r == nullptr) return std::nullopt;
  return r->language;
}

bool ResourceSet::Put(Resource r) {
  if (!r.name.isId) {
    auto n = ResName::Text(r.name.text);
    if (!n) return false;
    r.name = std::move(*n);
  } else {
    r.name.text.clear();
  }
  auto at = std::lower_bound(items_.begin(), items_.end(), r,
                             [](const Resource& a, const Resource& b) { return Key(a) < Key(b); });
  if (at != items_.end() && Key(*at) == Key(r)) {
    *at = std::move(r);
  } else {
    items_.insert(at, std::move(r));
  }
  return true;
}

bool ResourceSet::Remove(std::uint16_t type, const ResName& name, std::uint16_t language) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->type == type && it->name.Matches(name) && it->language == language) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

FooterState ReadFooter(std::string_view footer, std::uint64_t fileSize, BundleLocation& out) {
  if (footer.size() < kFooterSize || fileSize < kFooterSize) return FooterState::kNone;
  footer = footer.substr(footer.size() - kFooterSize);
  if (std::memcmp(footer.data(), kFooterMagic, sizeof kFooterMagic) != 0) {
    return FooterState::kNone;
  }
  out.bodyOffset = LittleEndian(footer, 8, 8);
  out.bodySize = LittleEndian(footer, 16, 8);
  out.crc = static_cast<std::uint32_t>(LittleEndian(footer, 24, 4));
  if (LittleEndian(footer, 28, 4) != kFormatVersion) return FooterState::kDamaged;
  if (!InRange(out.bodyOffset, out.bodySize, fileSize - kFooterSize) ||
      out.bodyOffset + out.bodySize != fileSize - kFooterSize) {
    return FooterState::kDamaged;
  }
  return FooterState::kValid;
}

namespace {

auto SpanKey(const ResourceSpan& r) {
  return std::make_tuple(r.type, r.name.isId, r.name.id, std::string_view(r.name.text), r.language);
}

}  // namespace

std::optional<std::vector<ResourceSpan>> ParseBodyIndex(std::string_view body) {
  if (body.size() < kBodyHeaderSize) return std::nullopt;
  if (LittleEndian(body, 0, 4) != kFormatVersion) return std::nullopt;
  const std::uint64_t count = LittleEndian(body, 4, 4);
  if (count > (body.size() - kBodyHeaderSize) / kEntrySize) return std::nullopt;
  std::vector<ResourceSpan> items;
  items.reserve(static_cast<std::size_t>(count));
  std::uint64_t totalData = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = kBodyHeaderSize + i * kEntrySize;
    ResourceSpan r;
    r.type = static_cast<std::uint16_t>(LittleEndian(body, e, 2));
    r.language = static_cast<std::uint16_t>(LittleEndian(body, e + 2, 2));
    const std::uint64_t kind = LittleEndian(body, e + 4, 2);
    const std::uint64_t id = LittleEndian(body, e + 6, 2);
    const std::uint64_t nameOffset = LittleEndian(body, e + 8, 4);
    const std::uint64_t nameLength = LittleEndian(body, e + 12, 4);
    r.offset = LittleEndian(body, e + 16, 8);
    r.size = LittleEndian(body, e + 24, 8);
    if (kind == 0) {
      if (nameOffset != 0 || nameLength != 0) return std::nullopt;
      r.name = ResName::Id(static_cast<std::uint16_t>(id));
    } else if (kind == 1) {
      if (id != 0 || !InRange(nameOffset, nameLength, body.size())) return std::nullopt;
      auto n = ResName::Text(body.substr(nameOffset, nameLength));
      // A name that was not written in its stored (upper-case) form did not
      // come from our writer.
      if (!n || n->text != body.substr(nameOffset, nameLength)) return std::nullopt;
      r.name = std::move(*n);
    } else {
      return std::nullopt;
    }
    if (!InRange(r.offset, r.size, body.size())) return std::nullopt;
    // Entries of a sound bundle never share bytes, so their sizes add up to at
    // most the body. Checking that keeps a crafted bundle, whose entries all
    // point at one large range, from making us copy it over and over.
    totalData += r.size;
    if (totalData > body.size()) return std::nullopt;
    items.push_back(std::move(r));
  }
  // Sorting once keeps a body with many entries linear-logarithmic to read.
  std::sort(items.begin(), items.end(),
            [](const ResourceSpan& a, const ResourceSpan& b) { return SpanKey(a) < SpanKey(b); });
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (SpanKey(items[i - 1]) == SpanKey(items[i])) return std::nullopt;
  }
  return items;
}

const ResourceSpan* FindSpan(const std::vector<ResourceSpan>& spans, std::uint16_t type,
                             const ResName& name, std::optional<std::uint16_t> language) {
  for (const ResourceSpan& r : spans) {
    if (r.type == type && r.name.Matches(name) && (!language || r.language == *language)) {
      return &r;
    }
  }
  return nullptr;
}

std::optional<ResourceSet> ParseBody(std::string_view body) {
  std::optional<std::vector<ResourceSpan>> index = ParseBodyIndex(body);
  if (!index) return std::nullopt;
  std::vector<Resource> items;
  items.reserve(index->size());
  for (ResourceSpan& span : *index) {
    items.push_back({span.type, std::move(span.name), span.language,
                     std::string(body.substr(span.offset, span.size))});
  }
  ResourceSet set;
  set.items_ = std::move(items);
  return set;
}

std::string SerializeBundle(const ResourceSet& set, std::uint64_t imageSize) {
  const auto& all = set.All();
  // Sized once up front: the bundle carries the window modules, so it is
  // large, and growing it piece by piece copied it over and over.
  std::size_t size = kBodyHeaderSize + all.size() * kEntrySize + kFooterSize;
  for (const auto& r : all) size += (r.name.isId ? 0 : r.name.text.size()) + r.data.size();
  std::string body;
  body.reserve(size);
  AppendLittleEndian(body, kFormatVersion, 4);
  AppendLittleEndian(body, all.size(), 4);
  std::uint64_t cursor = kBodyHeaderSize + all.size() * kEntrySize;
  std::vector<std::uint64_t> nameAt(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    nameAt[i] = cursor;
    cursor += all[i].name.isId ? 0 : all[i].name.text.size();
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Resource& r = all[i];
    AppendLittleEndian(body, r.type, 2);
    AppendLittleEndian(body, r.language, 2);
    AppendLittleEndian(body, r.name.isId ? 0 : 1, 2);
    AppendLittleEndian(body, r.name.isId ? r.name.id : 0, 2);
    AppendLittleEndian(body, r.name.isId ? 0 : nameAt[i], 4);
    AppendLittleEndian(body, r.name.isId ? 0 : r.name.text.size(), 4);
    AppendLittleEndian(body, cursor, 8);
    AppendLittleEndian(body, r.data.size(), 8);
    cursor += r.data.size();
  }
  for (const auto& r : all) {
    if (!r.name.isId) body += r.name.text;
  }
  for (const auto& r : all) body += r.data;

  const std::uint64_t bodySize = body.size();
  const std::uint32_t crc = Crc32(body);
  body.append(kFooterMagic, sizeof kFooterMagic);
  AppendLittleEndian(body, imageSize, 8);
  AppendLittleEndian(body, bodySize, 8);
  AppendLittleEndian(body, crc, 4);
  AppendLittleEndian(body, kFormatVersion, 4);
  return body;
}

ParsedFile ParseFile(std::string_view file) {
  ParsedFile out;
  out.imageSize = file.size();
  BundleLocation loc;
  out.state = ReadFooter(file, file.size(), loc);
  if (out.state != FooterState::kValid) return out;
  std::string_view body = file.substr(loc.bodyOffset, loc.bodySize);
  std::optional<ResourceSet> set;
  if (Crc32(body) == loc.crc) set = ParseBody(body);
  if (!set) {
    out.state = FooterState::kDamaged;
    return out;
  }
  out.imageSize = loc.bodyOffset;
  out.resources = std::move(*set);
  return out;
}

std::uint32_t Crc32(std::string_view data, std::uint32_t crc) {
  // Eight tables, so that eight bytes are folded in per step ("slicing by
  // 8"): every patch of an executable checks and writes a bundle of several
  // megabytes, and a byte at a time made the sum a good part of its time.
  // Table 0 is the classic byte table; table k advances a byte k zero bytes
  // further, so the result is bit for bit the same CRC.
  static const auto kTables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      for (std::size_t k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xff] ^ (t[k - 1][i] >> 8);
    }
    return t;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  crc = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    // Little-endian by construction, whatever the machine's byte order.
    const std::uint32_t lo = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                    std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    crc = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^
          kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
          kTables[0][p[7]];
  }
  for (; n > 0; ++p, --n) crc = kTables[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
  return ~crc;
}

}  // namespace sitebox::res
