// The INI text engine: the profile-file rules that Config.ini, Brand.ini,
// Browser.ini, Favorites.ini, php.ini and my.ini are read and written by.
//
// It works on text only; the file side lives in TKel. The rules:
//  - a line "[name]" opens a section; "key=value" inside a section is a key;
//  - a line whose first non-blank character is ';' is a comment and never matches;
//  - section and key names match without regard to ASCII letter case, and the
//    first occurrence of a name counts;
//  - a value read back loses its blanks at both ends and one pair of enclosing
//    double or single quotes, and is cut at kMaxIniValue characters;
//  - writing replaces a key line in place, adds a new key after the last entry
//    of its section and a new section at the end; every other byte stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox::ini {

inline constexpr std::size_t kMaxIniValue = 2047;
// Key names of one section are read through a buffer of this many characters
// (each name plus its terminator); names past it are not reported.
inline constexpr std::size_t kSectionNamesBuffer = 16384;

// Value of `key` in `[section]`, or nullopt when either is missing.
std::optional<std::string> Read(std::string_view text, std::string_view section,
                                std::string_view key);

// `text` with `key` in `[section]` set to `value`.
std::string Write(std::string_view text, std::string_view section, std::string_view key,
                  std::string_view value);

// `text` without the first `key` line of `[section]`; unchanged when absent.
std::string Delete(std::string_view text, std::string_view section, std::string_view key);

// Key names of `[section]`, in file order.
std::vector<std::string> SectionKeys(std::string_view text, std::string_view section);

// All section names, in file order (first occurrence of each).
std::vector<std::string> Sections(std::string_view text);

// Case-insensitive ASCII comparison, as names are matched.
bool NameEquals(std::string_view a, std::string_view b);

// Blanks (space, tab) removed from both ends.
std::string_view TrimBlanks(std::string_view s);

}  // namespace sitebox::ini
