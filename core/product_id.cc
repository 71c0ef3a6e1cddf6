#include "product_id.h"

#include "md5.h"

namespace sitebox {

namespace {

std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Well-formed UTF-8 without overlong forms or surrogates.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const unsigned least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string ProductIdProblem(std::string_view id) {
  if (id.empty()) return "The product id is empty.";
  if (id.size() > kMaxProductIdLength) {
    return "The product id is longer than " + std::to_string(kMaxProductIdLength) + " characters.";
  }
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "The product id holds a control character.";
    if (c == ' ') return "The product id holds a blank.";
    if (c == '/' || c == '\\') return "The product id holds a slash.";
  }
  if (!IsUtf8(id)) return "The product id is not UTF-8 text.";
  // Only UTF-8's own blanks need a word: U+00A0 and U+3000 look like spaces.
  if (id.find("\xC2\xA0") != std::string_view::npos ||
      id.find("\xE3\x80\x80") != std::string_view::npos) {
    return "The product id holds a blank.";
  }
  if (id.find("..") != std::string_view::npos) return "The product id holds \"..\".";
  if (id.front() == '.' || id.front() == '-') {
    return "The product id starts with a dot or a dash.";
  }
  return {};
}

std::string ProductIdFromTitle(std::string_view title) {
  std::string id;
  bool lost = false;
  bool gap = false;
  for (const char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !id.empty()) id += '-';
      id += ch;
      gap = false;
    } else if (c >= 'A' && c <= 'Z') {
      if (gap && !id.empty()) id += '-';
      id += static_cast<char>(c - 'A' + 'a');
      gap = false;
    } else {
      // Blanks, dashes, dots and underscores only separate words; anything
      // else carries meaning the id cannot keep.
      if (c != ' ' && c != '-' && c != '.' && c != '_') lost = true;
      gap = true;
    }
  }
  if (id.size() > 60) id.resize(60);
  while (!id.empty() && id.back() == '-') id.pop_back();
  if (id.empty()) return "sitebox-" + Md5Hex(title).substr(0, 8);
  if (lost) id += "-" + Md5Hex(title).substr(0, 8);
  return id;
}

std::string EffectiveProductId(std::string_view appid, std::string_view title) {
  const std::string_view id = Trimmed(appid);
  if (!id.empty() && ProductIdProblem(id).empty()) return std::string(id);
  return ProductIdFromTitle(title);
}

}  // namespace sitebox
