/*
 * Checks the shell's text helpers by calling each with fixed inputs and comparing the returned
 * string or number. The tests share no state and need no window, so their order does not matter.
 * Most compare whole strings, so a change in wording or spacing in a helper fails here; the print
 * failure test looks only for parts of the message.
 */
#include "shell_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox {
namespace {

// The caption depends on the icon bits alone: button flags such as MB_YESNO do not alter it, and
// without an icon the caller's title comes back.
TEST(MsgBoxCaptionTest, CaptionFollowsTheIcon) {
  const struct {
    std::uint32_t flags;
    const char* caption;
  } cases[] = {
      {MB_ICONINFORMATION, "Information"},
      {MB_ICONWARNING, "Warning"},  // holds the question bit too
      {MB_ICONQUESTION | MB_YESNO, "Confirm"},
      {MB_ICONERROR | MB_OKCANCEL, "Error"},
      {MB_OK, "标题"},
      {MB_YESNOCANCEL, "标题"},
  };
  for (const auto& c : cases) EXPECT_EQ(MsgBoxCaption(c.flags, "标题"), c.caption) << c.flags;
}

TEST(MnemonicCaptionTest, AmpersandsBecomeToolkitMnemonics) {
  EXPECT_EQ(MnemonicCaption("显示/隐藏主窗口(&O)"), "显示/隐藏主窗口(_O)");
  EXPECT_EQ(MnemonicCaption("&Down Size..."), "_Down Size...");
  EXPECT_EQ(MnemonicCaption("Tom && Jerry"), "Tom & Jerry");
  // A literal underscore is doubled, or the toolkit would take it for the mnemonic mark.
  EXPECT_EQ(MnemonicCaption("my_dir"), "my__dir");
  EXPECT_EQ(MnemonicCaption("end&"), "end");
}

TEST(CutTipTest, CutsAt127CharactersNeverInsideOne) {
  EXPECT_EQ(CutTip("PHP服务器"), "PHP服务器");
  EXPECT_EQ(CutTip(std::string(200, 'a')), std::string(127, 'a'));
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "服";  // 3 bytes each
  EXPECT_EQ(CutTip(wide).size(), 127u * 3);
  // The limit counts characters, not bytes: the 127th is a whole 3-byte one, giving 126 + 3 = 129
  // bytes.
  EXPECT_EQ(CutTip(std::string(126, 'a') + "服服"), std::string(126, 'a') + "服");
}

TEST(SettingsValuesTest, IpItemsRoundTripAndOnlyExactLoopbackIsItemZero) {
  EXPECT_EQ(IpItemForValue("127.0.0.1"), 0);
  EXPECT_EQ(IpItemForValue("0.0.0.0"), 1);
  EXPECT_EQ(IpItemForValue("all"), 1);
  EXPECT_EQ(IpItemForValue(""), 1);
  // Whatever text an item is stored as must select the same item when read back.
  EXPECT_EQ(IpItemForValue(IpValueForItem(0)), 0);
  EXPECT_EQ(IpItemForValue(IpValueForItem(1)), 1);
}

// Numbers out of range go to the nearer bound, even when too long for an integer; text that is not
// wholly a number gives 1.
TEST(SettingsValuesTest, PortFieldStaysWithin1To65535) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"80", 80},      {" 8080 ", 8080}, {"0", 1},
               {"-5", 1},       {"70000", 65535}, {"99999999999999999999", 65535},
               {"", 1},         {"80a", 1},       {"abc", 1},
               {"65535", 65535}};
  for (const auto& c : cases) EXPECT_EQ(PortFieldValue(c.text), c.value) << c.text;
}

TEST(BrowserTextsTest, FindCountAndDownloadStatus) {
  EXPECT_EQ(FindCountText(1, 3), "第 1 个，共 3 个");
  EXPECT_EQ(FindCountText(0, 0), caption::kFindNone);
  // The unit is chosen after rounding: 1048575 / 1024 is 1023.999, which would print as 1024.0, so
  // it moves up to MB. TB is the last unit, so larger sizes just grow in it.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {1024 * 1024 - 1, "1.0 MB"},  // never "1024.0 KB"
               {5ull * 1024 * 1024 * 1024, "5.0 GB"},
               {3ull << 50, "3072.0 TB"}};
  for (const auto& c : sizes) EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(DownloadProgressText("a.zip", 1536, 4096), "正在下载 a.zip: 1.5 KB / 4.0 KB");
  EXPECT_EQ(DownloadProgressText("a.zip", 10, 0), "正在下载 a.zip: 10 B");  // length unknown
  EXPECT_EQ(DownloadSavedText("/home/u/下载/a.zip"), "已下载并保存到 /home/u/下载/a.zip");
  EXPECT_EQ(DownloadFailedText("a.zip", "磁盘已满"), "下载失败: a.zip (磁盘已满)");
}

TEST(ShellTextsTest, APrintThatWasNotSentNamesItsPrinterAndTheReason) {
  const std::string named = PrintFailedText("till", "Printer not found");
  EXPECT_NE(named.find("“till”"), std::string::npos) << named;
  EXPECT_NE(named.find("Printer not found"), std::string::npos) << named;
  // With both arguments empty, the default printer's caption stands in for the name and the
  // bracketed reason is dropped, not left empty.
  const std::string fallback = PrintFailedText("", "");
  EXPECT_NE(fallback.find(caption::kDefaultPrinter), std::string::npos) << fallback;
  EXPECT_EQ(fallback.find("（"), std::string::npos) << fallback;
}

}  // namespace
}  // namespace sitebox
