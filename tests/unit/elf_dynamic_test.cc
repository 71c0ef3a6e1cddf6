/*
 * Builds small ELF shared objects byte by byte and checks what the dynamic section reader gets
 * from them, in both word sizes and both byte orders. The in-memory files allow exact damage: a
 * test changes one byte or cuts the text short and expects no result. A second group runs on real
 * binaries, which are copied into a sandbox, given run paths by patchelf and then compared with
 * what readelf prints. Those tests need cp, patchelf and readelf on the machine.
 */
#include "elf_dynamic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace sitebox {
namespace {

using test::Output;

using V = std::vector<std::string>;

// A minimal shared object in memory: the ELF header, a loaded segment that
// maps the whole file at 0x1000, the dynamic segment and its strings.
class ElfBuilder {
 public:
  ElfBuilder(bool is64, bool bigEndian) : is64_(is64), big_(bigEndian) {}

  // Lays the parts out one after another: ELF header, two program headers, dynamic entries,
  // strings. For a 64-bit file with the single entry "liba.so.1" the program headers start at 64,
  // the dynamic entries at 64 + 2 * 56 = 176 and the strings at 176 + 4 * 16 = 240, and the file
  // is 251 bytes long. The damage tests compute their byte positions from this layout, so a change
  // here moves them.
  std::string Build(const std::vector<std::pair<std::uint64_t, std::string>>& entries) const {
    const unsigned word = is64_ ? 8 : 4;
    const std::size_t ehsize = is64_ ? 64 : 52, phsize = is64_ ? 56 : 32;
    const std::size_t phoff = ehsize, dynoff = phoff + 2 * phsize;
    const std::size_t dynsize = (entries.size() + 3) * 2 * word;  // + STRTAB, STRSZ, NULL
    const std::size_t stroff = dynoff + dynsize;
    // The table starts with a NUL, so offset 0 is the empty string and the first name lies at
    // offset 1.
    std::string strings(1, '\0');
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dyn;
    for (const auto& [tag, text] : entries) {
      // The offset must be taken before the text is appended: "liba.so.1" gets 1, and after its
      // nine characters and NUL the next string gets 11.
      dyn.emplace_back(tag, strings.size());
      strings += text + '\0';
    }
    // The string table is given by its loaded address, not its file offset, so the reader has to
    // map it back through the loaded segment. These entries come after the loop because the
    // table's size is final only then.
    dyn.emplace_back(5, kBase + stroff);
    dyn.emplace_back(10, strings.size());
    dyn.emplace_back(0, 0);

    std::string f(stroff + strings.size(), '\0');
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF is one.
    f.replace(0, 4,
              "\x7f"
              "ELF");
    f[4] = is64_ ? 2 : 1;
    f[5] = big_ ? 2 : 1;
    f[6] = 1;
    Put(f, 16, 2, 3);  // ET_DYN
    Put(f, is64_ ? 0x20 : 0x1C, word, phoff);
    Put(f, is64_ ? 0x36 : 0x2A, 2, phsize);
    Put(f, is64_ ? 0x38 : 0x2C, 2, 2);
    // The loaded segment comes first and the dynamic one second; lowering the header count to 1
    // therefore drops just the dynamic one.
    PutSegment(f, phoff, 1, 0, kBase, f.size());
    PutSegment(f, phoff + phsize, 2, dynoff, kBase + dynoff, dynsize);
    for (std::size_t i = 0; i < dyn.size(); ++i) {
      Put(f, dynoff + i * 2 * word, word, dyn[i].first);
      Put(f, dynoff + i * 2 * word + word, word, dyn[i].second);
    }
    f.replace(stroff, strings.size(), strings);
    return f;
  }

 private:
  // Not zero, so addresses and file offsets differ and a reader that mixes them up fails the
  // tests.
  static constexpr std::uint64_t kBase = 0x1000;

  // Writes the low `size` bytes of v in the file's byte order. With size 4, 0x1000 becomes 00 10
  // 00 00 in a little-endian file and 00 00 10 00 in a big-endian one.
  void Put(std::string& f, std::size_t at, unsigned size, std::uint64_t v) const {
    for (unsigned i = 0; i < size; ++i) {
      f[at + (big_ ? size - 1 - i : i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
  }
  // Fills in type, offset, virtual address, file size and memory size, the last two being equal;
  // flags, physical address and alignment stay zero. The 64-bit header keeps its flags right after
  // the type, which is why the offset is at 8 there and at 4 in the 32-bit form.
  void PutSegment(std::string& f, std::size_t at, std::uint32_t type, std::uint64_t offset,
                  std::uint64_t vaddr, std::uint64_t size) const {
    const unsigned word = is64_ ? 8 : 4;
    Put(f, at, 4, type);
    Put(f, at + (is64_ ? 8 : 4), word, offset);
    Put(f, at + (is64_ ? 16 : 8), word, vaddr);
    Put(f, at + (is64_ ? 32 : 16), word, size);
    Put(f, at + (is64_ ? 40 : 20), word, size);
  }

  bool is64_, big_;
};

// The two needed libraries have the soname between them, which shows that the reader collects them
// over the whole table and keeps their order. Run paths are split at the colon.
TEST(ElfDynamicTest, ReadsEveryClassAndByteOrder) {
  for (const bool is64 : {true, false}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "64-bit " : "32-bit ") + (big ? "big" : "little"));
      const std::string elf = ElfBuilder(is64, big).Build({{1, "liba.so.1"},
                                                           {14, "libself.so.2"},
                                                           {1, "libb.so"},
                                                           {29, "$ORIGIN/../lib:/opt/x"},
                                                           {15, "/old"}});
      const auto d = ReadElfDynamic(elf);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->needed, (V{"liba.so.1", "libb.so"}));
      EXPECT_EQ(d->soname, "libself.so.2");
      EXPECT_EQ(d->runpath, (V{"$ORIGIN/../lib", "/opt/x"}));
      EXPECT_EQ(d->rpath, (V{"/old"}));
    }
  }
}

// The loop stops at size - 2, so a file that lacks nothing but the very last NUL is not tested.
TEST(ElfDynamicTest, DamagedFilesGiveNothingInsteadOfReadingOutside) {
  const std::string good = ElfBuilder(true, false).Build({{1, "liba.so.1"}});
  ASSERT_TRUE(ReadElfDynamic(good));
  // Cut anywhere before the last string's end: the reader must notice.
  for (std::size_t cut = 0; cut < good.size() - 1; ++cut) {
    EXPECT_FALSE(ReadElfDynamic(good.substr(0, cut))) << "cut at " << cut;
  }
  struct Case {
    const char* name;
    std::size_t at;
    char value;
  };
  // Positions are for the little-endian 64-bit file. Byte 0x27 is the top byte of the program
  // header offset, so 0x7f there makes the offset enormous. The last case adds 16 to skip the
  // needed entry, 8 to reach the value of the string table entry and 5 to hit a high byte of that
  // address, which moves it far outside the segment.
  const Case cases[] = {
      {"unknown class", 4, 3},
      {"unknown byte order", 5, 0},
      {"program header table far away", 0x27, 0x7f},
      {"entry size too small", 0x36, 8},
      {"dynamic segment past the end", 64 + 56 + 0x27, 0x7f},  // its p_filesz
      {"string table not in a loaded segment", 64 + 2 * 56 + 16 + 8 + 5, 0x7f},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(ReadElfDynamic(bad)) << c.name;
  }
  EXPECT_FALSE(ReadElfDynamic("#!/bin/sh\n"));
  EXPECT_FALSE(
      LooksLikeElf("\x7f"
                   "EL"));
}

// No dynamic segment is a valid result with empty lists, unlike damage, which gives no result at
// all.
TEST(ElfDynamicTest, FileWithoutDynamicSectionNeedsNothing) {
  std::string elf = ElfBuilder(true, false).Build({{1, "liba.so.1"}});
  elf[0x38] = 1;  // only the loaded segment is left
  const auto d = ReadElfDynamic(elf);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->needed.empty());
}

// Both spellings of the origin are replaced, and the rest of the path is kept as written, ".."
// included. Empty entries, other variables and names that merely begin like the origin are
// dropped.
TEST(ElfDynamicTest, RunPathsExpandTheOriginOnly) {
  EXPECT_EQ(ExpandRunPaths({"$ORIGIN", "${ORIGIN}/../lib", "/abs", "", "$LIB/x", "$ORIGINAL"},
                           "/p/bin/php"),
            (V{"/p/bin/php", "/p/bin/php/../lib", "/abs"}));
}

class ElfFilesTest : public test::Sandbox {};

// Real files of the system, with run paths set as the product's build sets
// them: the reader agrees with readelf.
TEST_F(ElfFilesTest, AgreesWithReadelfOnRealFiles) {
  const std::string copy = Path("child");
  ASSERT_EQ(std::system(("cp " REPORT_CHILD " '" + copy + "'").c_str()), 0);
  // The single quotes keep the shell from expanding $ORIGIN, so patchelf receives it literally.
  ASSERT_EQ(std::system(("patchelf --set-rpath '$ORIGIN/../lib:/opt/q' '" + copy + "'").c_str()),
            0);
  // Made from the copy that already has a run path; forcing turns it into the older rpath entry,
  // so the last two checks expect an rpath and no runpath.
  const std::string forced = Path("forced");
  ASSERT_EQ(std::system(("cp '" + copy + "' '" + forced + "' && patchelf --force-rpath " +
                         "--set-rpath '$ORIGIN' '" + forced + "'")
                            .c_str()),
            0);
  for (const std::string& file : {copy, forced, std::string(SITEBOX_EXE)}) {
    SCOPED_TRACE(file);
    const auto d = ReadElfDynamic(test::ReadText(file));
    ASSERT_TRUE(d);
    const std::string readelf = Output("readelf -d '" + file + "'");
    V needed;
    std::istringstream lines(readelf);
    for (std::string line; std::getline(lines, line);) {
      // The library name is what readelf prints between the brackets. The positions are used only
      // on NEEDED lines, which have them.
      const auto open = line.find('['), close = line.rfind(']');
      if (line.find("(NEEDED)") != std::string::npos) {
        needed.push_back(line.substr(open + 1, close - open - 1));
      }
    }
    // Without this, a readelf that failed and a reader that found nothing would agree on two empty
    // lists.
    EXPECT_FALSE(needed.empty());
    EXPECT_EQ(d->needed, needed);
  }
  EXPECT_EQ(ReadElfDynamic(test::ReadText(copy))->runpath, (V{"$ORIGIN/../lib", "/opt/q"}));
  // The symbol versions needed, which a package's C library dependency is
  // made of, are those readelf lists in the version needs section.
  for (const std::string& file : {copy, std::string(SITEBOX_EXE)}) {
    SCOPED_TRACE(file);
    V versions;
    std::istringstream lines(Output("readelf -V --wide '" + file + "'"));
    bool inNeeds = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Version needs section") != std::string::npos) inNeeds = true;
      const auto name = line.find("Name: ");
      // Version definitions also have names and flags, so lines count only after the needs heading
      // has been seen. From "Name: GLIBC_2.34  Flags: none" the code takes the text after the six
      // characters of "Name: " up to the next blank.
      if (inNeeds && name != std::string::npos && line.find("Flags:") != std::string::npos) {
        const auto begin = name + 6;
        versions.push_back(line.substr(begin, line.find(' ', begin) - begin));
      }
    }
    EXPECT_FALSE(versions.empty());
    EXPECT_EQ(ReadElfDynamic(test::ReadText(file))->versionsNeeded, versions);
  }
  EXPECT_EQ(ReadElfDynamic(test::ReadText(forced))->rpath, (V{"$ORIGIN"}));
  EXPECT_TRUE(ReadElfDynamic(test::ReadText(forced))->runpath.empty());
}

}  // namespace
}  // namespace sitebox
