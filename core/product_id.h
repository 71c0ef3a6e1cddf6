// The product id: the name under which a product keeps its user's data when
// the program folder is not the user's to write (installed for everyone, a
// read-only image). It has to stay the same across updates, install paths
// and image file names, and differ between products, so the author sets it
// (Config.ini's "appid", a reverse-DNS name such as "com.example.shop");
// without it, one is derived from the title.
#pragma once

#include <string>
#include <string_view>

namespace sitebox {

// Config.ini's key of the author's product id.
inline constexpr std::string_view kAppIdKey = "appid";
inline constexpr std::size_t kMaxProductIdLength = 100;

// Why `id` cannot be a product id, or empty when it can. The id becomes one
// folder name below the user's data folder, so anything that could make it
// reach elsewhere or read ambiguously is refused: "/", a "." or ".." of its
// own, a leading dot or dash, blanks, control characters, more than 100
// bytes, and text that is not UTF-8.
std::string ProductIdProblem(std::string_view id);

// A product id made from a title: its ASCII letters and digits, lowercase,
// other runs as one "-". A title that loses anything that way (Chinese
// characters, punctuation) gets eight hex digits of its MD5 appended, so
// titles that differ only there still get different ids; an empty or wholly
// non-ASCII title gives "sitebox-" and the digits.
std::string ProductIdFromTitle(std::string_view title);

// The id in force: `appid` when it is one (surrounding blanks ignored), else
// the one derived from `title`.
std::string EffectiveProductId(std::string_view appid, std::string_view title);

}  // namespace sitebox
