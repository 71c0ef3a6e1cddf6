/*
 * Passes INI texts held in strings to Read, Write, Delete, SectionKeys and Sections and compares
 * what comes back, without touching a file. The same lookup rules run through the tests: names
 * ignore case, the first section of a name counts, and a line starting with a semicolon is no key.
 * Write and Delete return the whole new text, so a change to a neighbouring line would also show.
 */
#include "ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sitebox::ini {
namespace {

struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  // nullopt means that the key was not found, which differs from an empty value: "a=" gives an
  // empty string.
  std::optional<std::string> expected;
};

TEST(IniRead, ProfileFileRules) {
  const ReadCase cases[] = {
      {"plain", "[INI]\nport=80\n", "INI", "port", "80"},
      {"names ignore case", "[Ini]\nPORT=80\n", "iNI", "Port", "80"},
      {"first key wins", "[INI]\na=1\na=2\n", "INI", "a", "1"},
      {"first section wins", "[INI]\nb=1\n[ini]\na=2\n", "INI", "a", std::nullopt},
      {"comment never matches", "[INI]\n;a=1\n  ;a=2\na=3\n", "INI", "a", "3"},
      {"blanks trimmed", "[INI]\n  a  =  x y  \n", "INI", "a", "x y"},
      {"double quotes removed", "[INI]\ntitle=\"My Program\"\n", "INI", "title", "My Program"},
      {"single quotes removed", "[INI]\na='v'\n", "INI", "a", "v"},
      {"only one pair removed", "[INI]\na=\"\"v\"\"\n", "INI", "a", "\"v\""},
      {"unmatched quotes kept", "[INI]\na=\"v'\n", "INI", "a", "\"v'"},
      {"quotes inside trimmed value", "[INI]\na= \"v\" \n", "INI", "a", "v"},
      {"empty value", "[INI]\na=\n", "INI", "a", ""},
      {"no sections", "a=1\nb=2\n", "INI", "a", std::nullopt},
      {"key before any section", "a=1\n[INI]\n", "INI", "a", std::nullopt},
      {"missing key", "[INI]\na=1\n", "INI", "b", std::nullopt},
      {"missing section", "[X]\na=1\n", "INI", "a", std::nullopt},
      {"crlf and no final break", "[INI]\r\na=1\r\nb=2", "INI", "b", "2"},
      {"line without '=' is no key", "[INI]\na\na=5\n", "INI", "a", "5"},
      {"section name trimmed", "[ INI ]\na=1\n", "INI", "a", "1"},
      {"value keeps '=' after the first", "[INI]\na=b=c\n", "INI", "a", "b=c"},
      {"NUL bytes do not break parsing", std::string("[INI]\na=x\0y\nb=2\n", 16), "INI", "b", "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.text, c.section, c.key), c.expected) << c.name;
  }
}

TEST(IniRead, ValuesAreCutAt2047Characters) {
  const std::string longValue(5000, 'x');
  auto v = Read("[INI]\na=" + longValue + "\n", "INI", "a");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), kMaxIniValue);
  // The quotes go first, then the cut: the result never ends in a quote.
  v = Read("[INI]\na=\"" + longValue + "\"\n", "INI", "a");
  // The quoted text has 5002 characters. Cutting it first would leave the opening quote without
  // its partner, and it would then stay in the value.
  EXPECT_EQ(*v, std::string(kMaxIniValue, 'x'));
}

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// A replaced line is rebuilt from the given key and value: "port = 80 ; x" becomes "port=81", and
// the key takes the caller's spelling, as in "A=9". A new line takes over the file's kind of line
// break, and a last line without a break gets one first.
TEST(IniWrite, ChangesOnlyWhatItMust) {
  const WriteCase cases[] = {
      {"replace in place", "; head\n[INI]\nport = 80 ; x\nip=1\n", "INI", "port", "81",
       "; head\n[INI]\nport=81\nip=1\n"},
      {"first of two keys replaced", "[INI]\na=1\na=2\n", "INI", "A", "9", "[INI]\nA=9\na=2\n"},
      {"new key at end of its section, before blank lines", "[A]\nx=1\n\n[B]\ny=2\n", "a", "z", "3",
       "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"new key in empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
      {"new section at end", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"empty file", "", "INI", "k", "v", "[INI]\nk=v\n"},
      {"no final break", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"no final break, new section", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"crlf file keeps crlf", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"replace keeps the line's own break", "[A]\r\nx=1\r\n", "A", "x", "5", "[A]\r\nx=5\r\n"},
      {"comment with the key's name untouched", "[PHP]\n;extension_dir=old\n", "PHP",
       "extension_dir", "\"/x\"", "[PHP]\n;extension_dir=old\nextension_dir=\"/x\"\n"},
      {"empty value written", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
      {"only the first section is edited", "[A]\n[B]\n[A]\nx=1\n", "A", "x", "2",
       "[A]\nx=2\n[B]\n[A]\nx=1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(c.before, c.section, c.key, c.value), c.after) << c.name;
  }
}

TEST(IniWrite, WrittenValueReadsBackWithoutQuotes) {
  std::string text = Write("", "INI", "title", "\"My Program\"");
  EXPECT_EQ(Read(text, "INI", "title"), "My Program");
}

TEST(IniDelete, RemovesOnlyTheKeyLine) {
  EXPECT_EQ(Delete("[A]\nx=1\ny=2\n[B]\nx=3\n", "A", "X"), "[A]\ny=2\n[B]\nx=3\n");
  EXPECT_EQ(Delete("[A]\n;x=1\n", "A", "x"), "[A]\n;x=1\n");
  // The break before the removed last line belongs to the [A] line, so it stays.
  EXPECT_EQ(Delete("[A]\nx=1", "A", "x"), "[A]\n");
}

TEST(IniSections, KeyNamesInFileOrderAndSectionNames) {
  const std::string text = "[DIRS]\nb=1\n;c=2\na=3\n[URLS]\nu=http://x\n[dirs]\nz=1\n";
  // z is absent because it stands in the second section of that name, and c because its line is a
  // comment.
  EXPECT_EQ(SectionKeys(text, "dirs"), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(SectionKeys(text, "none").empty());
  EXPECT_EQ(Sections(text), (std::vector<std::string>{"DIRS", "URLS"}));
}

TEST(IniSections, NamesStopAtTheReadBuffer) {
  std::string text = "[S]\n";
  for (int i = 0; i < 4000; ++i) text += "key" + std::to_string(i) + "=1\n";
  auto names = SectionKeys(text, "S");
  std::size_t used = 0;
  // One extra byte is counted per name. All 4000 names would need 26890 + 4000 = 30890 bytes, so
  // the list has to end early.
  for (const auto& n : names) used += n.size() + 1;
  EXPECT_LT(used, kSectionNamesBuffer);
  EXPECT_GT(names.size(), 1000u);
  EXPECT_LT(names.size(), 4000u);
}

}  // namespace
}  // namespace sitebox::ini
