// The resource model, the bundle's bytes and the bundle build/sitebox carries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config_text.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"

namespace sitebox::res {
namespace {

// Builds an RCDATA entry. The name is dereferenced unchecked, so callers must pass one that
// ResName::Text accepts; the stored spelling is upper case whatever the caller writes.
Resource Data(const char* name, std::string bytes, std::uint16_t lang = kLangNeutral) {
  return {RT_RCDATA, *ResName::Text(name), lang, std::move(bytes)};
}

// Entries go in out of stored order on purpose: icon 2 before icon 1, and the group icon before an
// RCDATA entry, so the round trip below can show the order that the set itself imposes.
ResourceSet Sample() {
  ResourceSet set;
  set.Put(Data("res_config_ini", "[INI]\ntitle=x"));
  // The explicit length 5 keeps the two NUL bytes; without it the string would end after "BM".
  set.Put(Data("RES_SPLASH", std::string("BM\0\0\xff", 5)));
  set.Put({RT_ICON, ResName::Id(2), kLangChinesePrc, "two"});
  set.Put({RT_ICON, ResName::Id(1), kLangChinesePrc, "one"});
  set.Put({RT_GROUP_ICON, *ResName::Text("MAINICON"), kLangChinesePrc, "group"});
  // A resource of zero bytes with an unusual language must survive as well as one that has data.
  set.Put({RT_RCDATA, *ResName::Text("EMPTY"), 7, ""});
  return set;
}

// Flattens a set in the order All() gives, so one string comparison checks types, names,
// languages, bytes and order together.
std::string Describe(const ResourceSet& set) {
  std::string out;
  for (const auto& r : set.All()) {
    out += std::to_string(r.type) + " " + r.name.ToString() + " " + std::to_string(r.language) +
           " " + r.data + "|";
  }
  return out;
}

TEST(ResourceModel, NamesAreStoredInUpperCaseAndMatchInAnyCase) {
  const ResourceSet set = Sample();
  const Resource* r = set.Find(RT_RCDATA, *ResName::Text("Res_Config_INI"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name.text, "RES_CONFIG_INI");
  EXPECT_EQ(r->data, "[INI]\ntitle=x");
  // An id never matches a name, nor a name of another type.
  EXPECT_EQ(set.Find(RT_ICON, *ResName::Text("MAINICON")), nullptr);
  EXPECT_EQ(set.Find(RT_GROUP_ICON, ResName::Id(1)), nullptr);
}

TEST(ResourceModel, NameRules) {
  const std::pair<std::string, const char*> cases[] = {
      {"RES_CD", "RES_CD"},
      {"a1", "A1"},
      {"12a", "12A"},
      {"", nullptr},
      {"123", nullptr},  // would read as an id
      {"has blank", nullptr},
      {"tab\tname", nullptr},
      {"caf\xc3\xa9", nullptr},
      {std::string(255, 'n'), nullptr},  // filled in below
      {std::string(256, 'n'), nullptr},
  };
  for (const auto& [in, expected] : cases) {
    auto name = ResName::Text(in);
    // The nullptr in the table's 255 row is only a placeholder. 255 characters is the longest name
    // accepted and is checked here; the 256 row falls through to the refusal branch.
    if (in.size() == 255) {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(name->text, std::string(255, 'N'));
    } else if (expected == nullptr) {
      EXPECT_FALSE(name.has_value()) << in;
    } else {
      ASSERT_TRUE(name.has_value()) << in;
      EXPECT_EQ(name->text, expected);
    }
  }
  // On a command line digits make an id, up to the largest 16-bit one.
  EXPECT_TRUE(ResName::Parse("65535")->isId);
  EXPECT_EQ(ResName::Parse("007")->id, 7);
  EXPECT_FALSE(ResName::Parse("65536").has_value());
  // Twenty nines exceed even 64 bits, so this catches a parser that would let the number wrap
  // round into a valid id.
  EXPECT_FALSE(ResName::Parse("99999999999999999999").has_value());
  EXPECT_EQ(ResName::Parse("mainicon")->text, "MAINICON");
}

TEST(ResourceModel, PutReplacesOnlyTheSameTypeNameAndLanguage) {
  ResourceSet set = Sample();
  ASSERT_TRUE(set.Put(Data("RES_CONFIG_INI", "new")));
  ASSERT_TRUE(set.Put(Data("RES_CONFIG_INI", "other language", 1033)));
  EXPECT_EQ(set.Find(RT_RCDATA, *ResName::Text("RES_CONFIG_INI"), 0)->data, "new");
  EXPECT_EQ(set.Find(RT_RCDATA, *ResName::Text("RES_CONFIG_INI"), 1033)->data, "other language");
  // Of the two Puts, the first replaced an entry and the second added one for language 1033, so
  // the set grows by exactly one.
  EXPECT_EQ(set.All().size(), Sample().All().size() + 1);
  EXPECT_EQ(set.FirstLanguage(RT_RCDATA, *ResName::Text("RES_CONFIG_INI")), 0);

  EXPECT_TRUE(set.Remove(RT_ICON, ResName::Id(1), kLangChinesePrc));
  // Removing the same key twice reports false the second time, and the next line shows that a
  // wrong language removes nothing.
  EXPECT_FALSE(set.Remove(RT_ICON, ResName::Id(1), kLangChinesePrc));
  EXPECT_FALSE(set.Remove(RT_ICON, ResName::Id(2), kLangEnglishUs));
  EXPECT_EQ(set.FirstLanguage(RT_ICON, ResName::Id(1)), std::nullopt);

  // Filling the name in by hand bypasses ResName::Text, so Put has to check the name itself and
  // refuse the blank.
  ResName bad;
  bad.text = "no good";
  EXPECT_FALSE(set.Put({RT_RCDATA, bad, 0, "x"}));
}

TEST(Bundle, RoundTripKeepsEveryResourceInStoredOrder) {
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one.
  const std::string image =
      "\x7f"
      "ELF and the rest of the image";
  // The bundle is told how many bytes stand in front of it, and ParseFile must give that length
  // back as imageSize.
  const std::string file = image + SerializeBundle(Sample(), image.size());
  const ParsedFile parsed = ParseFile(file);
  ASSERT_EQ(parsed.state, FooterState::kValid);
  EXPECT_EQ(parsed.imageSize, image.size());
  // Stored order is by type number first (3, 10, 14), then by id or name: icon 1 before 2, and
  // EMPTY before RES_CONFIG_INI before RES_SPLASH.
  EXPECT_EQ(Describe(parsed.resources),
            "3 1 2052 one|3 2 2052 two|10 EMPTY 7 |10 RES_CONFIG_INI 0 [INI]\ntitle=x|"
            "10 RES_SPLASH 0 " +
                std::string("BM\0\0\xff", 5) + "|14 MAINICON 2052 group|");
  // An empty set is a bundle too: a file whose last resource was removed.
  EXPECT_EQ(ParseFile(SerializeBundle(ResourceSet(), 0)).state, FooterState::kValid);
}

TEST(Bundle, EveryTruncationAndEveryFlippedByteIsCaught) {
  const std::string image =
      "\x7f"
      "ELF";
  const std::string file = image + SerializeBundle(Sample(), image.size());
  for (std::size_t n = 0; n < file.size(); ++n) {
    EXPECT_NE(ParseFile(file.substr(0, n)).state, FooterState::kValid) << "cut at " << n;
  }
  // Starts at the end of the image, so only the bundle's own bytes are changed. XOR with a
  // non-zero value makes sure that each byte really differs.
  for (std::size_t i = image.size(); i < file.size(); ++i) {
    std::string bad = file;
    bad[i] = static_cast<char>(bad[i] ^ 0x5a);
    const ParsedFile parsed = ParseFile(bad);
    EXPECT_NE(parsed.state, FooterState::kValid) << "byte " << i;
    // A refused file must not hand over the entries read before the damage was noticed.
    EXPECT_TRUE(parsed.resources.Empty());
  }
  // Without the footer's magic the file is simply not ours.
  EXPECT_EQ(ParseFile("\x7f"
                      "ELF plain executable")
                .state,
            FooterState::kNone);
  EXPECT_EQ(ParseFile("").state, FooterState::kNone);
}

// The sum must stay the IEEE CRC-32 that zlib computes, whatever the length
// and alignment of the bytes: bundles already written carry it.
TEST(Bundle, ChecksumIsTheIeeeCrc32) {
  const std::pair<std::string, std::uint32_t> known[] = {
      {"", 0},
      {"a", 0xe8b7be43u},
      {"123456789", 0xcbf43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
      {std::string(32, '\0'), 0x190a55adu},
      {std::string(32, '\xff'), 0xff6cab0bu},
  };
  for (const auto& [text, crc] : known) EXPECT_EQ(Crc32(text), crc) << text;

  // Against the plain bit-at-a-time definition: every length around the
  // eight-byte steps, from every starting offset, and in pieces chained.
  auto bitwise = [](std::string_view d) {
    // The register starts as all ones and is inverted at the end; 0xedb88320 is the CRC-32
    // polynomial in its bit-reversed form, which matches shifting right, low bit first.
    std::uint32_t c = ~0u;
    for (unsigned char b : d) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  std::string bytes;
  // 37 is odd, so the 96 values are all different modulo 256, and a byte read from the wrong place
  // changes the sum.
  for (int i = 0; i < 96; ++i) bytes += static_cast<char>(i * 37 + 11);
  const std::string_view all(bytes);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t len = 0; start + len <= all.size(); ++len) {
      const std::string_view part = all.substr(start, len);
      ASSERT_EQ(Crc32(part), bitwise(part)) << start << "+" << len;
      const std::size_t cut = len / 3;
      // The sum of the first piece seeds the second, and the result must equal the sum of the
      // whole. For lengths below 3 the cut is 0, which also tries an empty first piece.
      ASSERT_EQ(Crc32(part.substr(cut), Crc32(part.substr(0, cut))), bitwise(part))
          << start << "+" << len << " cut " << cut;
    }
  }
}

// Bodies that lie, with the checksum out of the way.
class LyingBody : public ::testing::Test {
 protected:
  // Appends the low width bytes of v, lowest first: Le(s, 0x0102, 2) adds 02 and then 01.
  static void Le(std::string& s, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  // The tests fill this by position, so the order of the fields matters. Body writes them in the
  // same order, 32 bytes an entry.
  struct Entry {
    std::uint64_t type = RT_RCDATA, lang = 0, kind = 1, id = 0, nameOff = 0, nameLen = 0,
                  dataOff = 0, dataSize = 0;
  };
  // Lays out an 8-byte header, the entries and then the tail, so with one entry the tail starts at
  // 8 + 32 = 40. The default count stands for the true number of entries; another value makes the
  // header lie.
  static std::string Body(const std::vector<Entry>& entries, const std::string& tail,
                          std::uint64_t count = ~0ull) {
    std::string b;
    Le(b, 1, 4);
    Le(b, count == ~0ull ? entries.size() : count, 4);
    for (const auto& e : entries) {
      Le(b, e.type, 2);
      Le(b, e.lang, 2);
      Le(b, e.kind, 2);
      Le(b, e.id, 2);
      Le(b, e.nameOff, 4);
      Le(b, e.nameLen, 4);
      Le(b, e.dataOff, 8);
      Le(b, e.dataSize, 8);
    }
    return b + tail;
  }
};

TEST_F(LyingBody, IsRefusedWithoutReadingOutsideIt) {
  // One good entry: name "AB" at 40, data "xyz" at 42.
  const Entry good{RT_RCDATA, 0, 1, 0, 40, 2, 42, 3};
  // The unchanged body must parse first; otherwise the refusals below would prove nothing about
  // the single change each one makes.
  ASSERT_TRUE(ParseBody(Body({good}, "ABxyz")).has_value());

  auto with = [&](auto change) {
    Entry e = good;
    change(e);
    return Body({e}, "ABxyz");
  };
  // The good body is 45 bytes long. A name at 44 with length 2 ends at 46, and so does data at 42
  // with size 4. The two sharing entries each fit alone, 60 bytes in a body of 92, but together
  // claim 120.
  const std::pair<const char*, std::string> cases[] = {
      {"count beyond the body", Body({good}, "ABxyz", 2)},
      {"count near 2^32", Body({good}, "ABxyz", 0xffffffffu)},
      {"unknown name kind", with([](Entry& e) { e.kind = 2; })},
      {"name past the end", with([](Entry& e) { e.nameOff = 44; })},
      {"name length wraps", with([](Entry& e) { e.nameLen = 0xffffffffu; })},
      {"empty name", with([](Entry& e) { e.nameLen = 0; })},
      {"data past the end", with([](Entry& e) { e.dataSize = 4; })},
      {"data offset + size wraps", with([](Entry& e) {
         e.dataOff = 42;
         // 42 plus this size is 2^64 + 21, which wraps to 21 and would pass a plain comparison of
         // the sum with the 45 bytes of the body.
         e.dataSize = ~0ull - 20;
       })},
      {"id entry with a name", with([](Entry& e) { e.kind = 0; })},
      {"name not in stored case", Body({good}, "abxyz")},
      {"name of digits only", Body({good}, "12xyz")},
      {"two entries, one key", Body({good, good}, "ABxyz")},
      {"entries share more bytes than there are",
       Body({Entry{RT_RCDATA, 0, 0, 1, 0, 0, 0, 60}, Entry{RT_RCDATA, 0, 0, 2, 0, 0, 0, 60}},
            std::string(20, 'd'))},
      {"wrong version", "\x02" + Body({good}, "ABxyz").substr(1)},
      {"shorter than its header", std::string("\x01\0\0", 3)},
  };
  for (const auto& [what, body] : cases) {
    EXPECT_FALSE(ParseBody(body).has_value()) << what;
  }
}

TEST(BuiltinResources, AreAttachedToTheExecutable) {
  ResourceSet set;
  ASSERT_EQ(ReadResources(SITEBOX_EXE, set), ReadStatus::kOk);

  const Resource* config = set.Find(RT_RCDATA, *ResName::Text("RES_CONFIG_INI"), 0);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->data, kBuiltinConfigIni);

  const Resource* autorun = set.Find(RT_RCDATA, *ResName::Text("RES_AUTORUN"), 0);
  ASSERT_NE(autorun, nullptr);
  EXPECT_EQ(autorun->data, "[autorun]\r\nicon=runme\r\nopen=runme\r\n");

  // The splash image: a 292 x 73, 24-bit BMP whose sizes add up.
  const Resource* splash = set.Find(RT_RCDATA, *ResName::Text("RES_SPLASH"), 0);
  ASSERT_NE(splash, nullptr);
  const std::string& bmp = splash->data;
  // Reads a little-endian 32-bit field. Going through unsigned char stops bytes of 0x80 and above
  // from being sign-extended into the upper bits. There is no bounds check, so the size is
  // asserted before the first call.
  auto u32 = [&bmp](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at]) |
                                      static_cast<unsigned char>(bmp[at + 1]) << 8 |
                                      static_cast<unsigned char>(bmp[at + 2]) << 16 |
                                      static_cast<unsigned char>(bmp[at + 3]) << 24);
  };
  // 54 bytes are the 14-byte file header and the 40-byte info header, which hold every field read
  // below.
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), bmp.size());
  EXPECT_EQ(u32(18), 292u);
  EXPECT_EQ(u32(22), 73u);
  // The bit count is a 16-bit field; the mask drops the start of the compression field that
  // follows it.
  EXPECT_EQ(u32(28) & 0xffff, 24u);
  // Offset 10 holds where the pixels start. A row is 292 * 3 = 876 bytes, already a multiple of
  // four, so BMP row padding adds nothing.
  EXPECT_EQ(u32(10) + 292u * 3 * 73, bmp.size());

  // RES_CD: eight images, 48, 32 and 16 pixels at 4, 8 and 32 bits.
  const Resource* cd = set.Find(RT_RCDATA, *ResName::Text("RES_CD"), 0);
  ASSERT_NE(cd, nullptr);
  ASSERT_TRUE(ico::IsValidIcoData(cd->data));
  const auto images = ico::ParseIcoDirectory(cd->data);
  ASSERT_EQ(images.size(), 8u);
  std::set<int> sizes, bits;
  for (const auto& im : images) {
    // In an icon directory entry byte 0 is the width and byte 6 the low byte of the bit count. The
    // sets show which values occur, not which pairs.
    sizes.insert(static_cast<unsigned char>(im.header[0]));
    bits.insert(static_cast<unsigned char>(im.header[6]));
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 32, 48}));
  EXPECT_EQ(bits, (std::set<int>{4, 8, 32}));

  // MAINICON (language 2052) holds the same images, ids 1 to 8.
  const Resource* group = set.Find(RT_GROUP_ICON, *ResName::Text("MAINICON"), kLangChinesePrc);
  ASSERT_NE(group, nullptr);
  const auto parsed = ico::ParseIconGroup(group->data);
  ASSERT_TRUE(parsed.has_value());
  // A group is a 6-byte header and 14 bytes an entry, so eight images take 6 + 112 = 118 bytes.
  ASSERT_EQ(group->data.size(), 6 + 14 * images.size());
  ASSERT_EQ(parsed->entries.size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(parsed->entries[i].header, images[i].header);
    // Each group entry points to its image by resource id, where the .ico directory uses a file
    // offset; both routes must lead to the same bytes.
    const Resource* icon = set.Find(RT_ICON, ResName::Id(parsed->entries[i].id), kLangChinesePrc);
    ASSERT_NE(icon, nullptr) << "image " << i;
    EXPECT_EQ(icon->data, cd->data.substr(images[i].offset, images[i].size));
  }
  // Every build carries the servers' peer guard; a build with windows
  // carries them, and the web-process extension of the window, too. All are
  // shared objects.
  std::vector<const char*> names = {"RES_PEER_GUARD"};
#ifdef SITEBOX_EXE_HAS_WINDOWS
  names.insert(names.end(),
               {"RES_GUI_WINDOWS", "RES_GUI_SPLASH", "RES_GUI_XSPLASH", "RES_WEB_PORT_MOVE"});
#endif
  std::size_t modules = 0;
  for (const char* name : names) {
    const Resource* module = set.Find(RT_RCDATA, *ResName::Text(name), 0);
    ASSERT_NE(module, nullptr) << name;
    EXPECT_EQ(module->data.substr(0, 4),
              "\x7f"
              "ELF")
        << name;
    ++modules;
  }
  // Four RCDATA entries (config, autorun, splash, CD icon), one icon group, eight icons and the
  // modules: 14 with the peer guard alone, 18 with windows. A resource added to the executable
  // must be counted here too.
  EXPECT_EQ(set.All().size(), 4u + 1u + images.size() + modules);
}

}  // namespace
}  // namespace sitebox::res
