/*
 * Turns flags, settings and byte counts into the strings and control values that menus, dialogs
 * and status lines show. The functions keep no state between calls and need no order.
 * DownloadProgressText formats its figures through ByteSizeText, and several messages take fixed
 * phrases from the header's `caption` constants. Text is handled as UTF-8 bytes, so only CutTip
 * has to find character boundaries.
 */
#include "shell_texts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "ini.h"

namespace sitebox {

std::string MsgBoxCaption(std::uint32_t flags, std::string_view appTitle) {
  if (flags & MB_ICONINFORMATION) return "Information";
  // MB_ICONWARNING (0x30) is the question and error bits together, so it needs the full-mask
  // comparison and must come before those two tests.
  if ((flags & MB_ICONWARNING) == MB_ICONWARNING) return "Warning";
  if (flags & MB_ICONQUESTION) return "Confirm";
  if (flags & MB_ICONERROR) return "Error";
  return std::string(appTitle);
}

std::string MnemonicCaption(std::string_view caption) {
  std::string out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    if (c == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        out += '&';
        ++i;
      } else if (i + 1 < caption.size()) {
        // A single "&" becomes the toolkit's marker, so "退出(&X)" gives "退出(_X)"; an "&" that ends
        // the caption is dropped, having nothing to mark.
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

std::string CutTip(std::string_view title) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < title.size() && chars < kMaxTipChars) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    // The lead byte gives the sequence length; a stray continuation byte counts as one character,
    // so the loop still advances on malformed text.
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 1;
    // Clamped because a truncated last sequence may announce more bytes than remain.
    i = std::min(title.size(), i + len);
    ++chars;
  }
  return std::string(title.substr(0, i));
}

int IpItemForValue(std::string_view ip) {
  // Every value but the exact loopback address selects item 1, so another address comes back from
  // IpValueForItem as "all".
  return ip == "127.0.0.1" ? 0 : 1;
}

std::string IpValueForItem(int item) {
  return item == 0 ? std::string("127.0.0.1") : std::string(kEveryInterface);
}

int PortFieldValue(std::string_view text) {
  text = ini::TrimBlanks(text);
  long long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return text.starts_with('-') ? kMinPort : kMaxPort;
  }
  // Trailing characters void the number: "80x" gives 1, as does empty text.
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return kMinPort;
  // Clamping before narrowing keeps the cast in range: 70000 gives 65535, -5 gives 1.
  return static_cast<int>(std::clamp<long long>(v, kMinPort, kMaxPort));
}

std::string CopyrightNotice(std::string_view year, std::string_view holder) {
  return "Copyright (C) " + std::string(year) + " " + std::string(holder);
}

std::string FindCountText(int index, int count) {
  if (count <= 0) return std::string(caption::kFindNone);
  return "第 " + std::to_string(index) + " 个，共 " + std::to_string(count) + " 个";
}

std::string PrintFailedText(std::string_view printer, std::string_view reason) {
  std::string text = "无法打印：";
  text += printer.empty() ? std::string(caption::kDefaultPrinter)
                          : "打印机“" + std::string(printer) + "”";
  text += "没有收到此打印任务";
  if (!reason.empty()) text += "（" + std::string(reason) + "）";
  return text + "。请检查打印机和打印服务后重新打印。";
}

std::string ByteSizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Switch to the next unit before the shown figure would read "1024.0".
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DownloadProgressText(std::string_view name, std::uint64_t received,
                                 std::uint64_t total) {
  std::string text = "正在下载 " + std::string(name) + ": " + ByteSizeText(received);
  if (total > 0) text += " / " + ByteSizeText(total);
  return text;
}

std::string DownloadSavedText(std::string_view path) {
  return "已下载并保存到 " + std::string(path);
}

std::string DownloadFailedText(std::string_view name, std::string_view reason) {
  return std::string(caption::kDownloadFailed) + ": " + std::string(name) + " (" +
         std::string(reason) + ")";
}

std::string UpdateSizeMismatchText(std::uint64_t expected, std::uint64_t actual) {
  // Only a file that is too short gets the hint that the download may have been interrupted.
  return "下载的更新文件大小不对 (应为 " + std::to_string(expected) + " 字节，实为 " +
         std::to_string(actual) + " 字节)" + (actual < expected ? "，下载可能被中断了。" : "。") +
         "已拒绝使用。";
}

std::string UpdateFailureText(std::string_view sentence, std::string_view detail) {
  std::string text(sentence);
  if (!detail.empty()) text += "\n(" + std::string(detail) + ")";
  return text;
}

}  // namespace sitebox
