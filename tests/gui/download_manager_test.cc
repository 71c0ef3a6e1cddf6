// Downloads: where they are saved, what is written, and what a cancel or a
// cut-off answer leaves.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Content-Length always gives the size of the whole body, while `sent` limits how much of it
// follows. With a body of 200000 bytes and `sent` at 50000, the client is promised 200000 and the
// connection ends after 50000. The default sends everything.
std::string HttpAnswer(const std::string& headers, const std::string& body,
                       std::size_t sent = std::string::npos) {
  return "HTTP/1.0 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body.substr(0, sent);
}

TEST_F(ShellTest, DownloadsAskWhereToSaveAndWriteExactlyTheServedBytes) {
  // Starts 0, 221, 187: for i = 1, 7919 >> 3 is 989, whose low eight bits are 221. The largest
  // product, 299999 * 7919, still fits in 32 bits. Zero bytes and line ends occur too, so text
  // handling along the way would show.
  std::string bytes;
  // Every byte value, in no simple order.
  for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 3);
  // A browser would display text/html; the attachment header is what turns this answer into a
  // download and gives its name.
  server_.SetRaw("/export.php",
                 HttpAnswer("Content-Type: text/html\r\nContent-Disposition: attachment; "
                            "filename=\"table.sql\"\r\n",
                            bytes));
  // No file name is sent here, so the expected proposal, "archive", comes from the address.
  server_.SetRaw("/archive", HttpAnswer("Content-Type: application/x-sitebox-unknown\r\n", bytes));
  server_.Set("/links", Page("Links",
                             "<a id='d' download='note.txt' href='data:text/plain,hello'>d</a>"
                             "<a id='b' download='blob.txt'>b</a><script>"
                             "document.getElementById('b').href = URL.createObjectURL("
                             "new Blob(['from a blob']));</script>"));
  // GLib returns null when no download folder is configured; the expected proposal then lies in
  // the home folder.
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const std::string downloads = special != nullptr ? special : g_get_home_dir();
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  Go(server_.Url("/links"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Links"));

  // However the page asks for a file, the dialog proposes the suggested
  // name in the download folder and the file holds what was served.
  const struct {
    std::function<void()> ask;
    std::string suggested;
    std::string content;
  } cases[] = {
      {[&] { Eval(main_.get(), "location.href = '/export.php'"); }, "table.sql", bytes},
      {[&] { Eval(main_.get(), "location.href = '/archive'"); }, "archive", bytes},
      {[&] { Eval(main_.get(), "document.getElementById('d').click()"); }, "note.txt", "hello"},
      {[&] { Eval(main_.get(), "document.getElementById('b').click()"); }, "blob.txt",
       "from a blob"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a file name of its own, otherwise the file of the case before would end the
    // wait below at once.
    const auto saved = dir_ / ("saved-" + std::to_string(++n));
    SetNextSaveDialogAnswer(saved.string());
    c.ask();
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(saved); })) << c.suggested;
    EXPECT_EQ(LastSaveDialogProposal(), downloads + "/" + c.suggested);
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not 300000 bytes.
    EXPECT_TRUE(ReadAll(saved) == c.content) << c.suggested;
    EXPECT_FALSE(std::filesystem::exists(saved.string() + ".part"));
    // The file can appear before the download is counted as ended, so the status text is read only
    // after this wait.
    EXPECT_TRUE(PumpUntil([] { return RunningDownloads() == 0; }));
    EXPECT_EQ(std::string(main_->StatusText()), "已下载并保存到 " + saved.string());
    EXPECT_EQ(Title(), "Links") << "the page stays";
  }
}

TEST_F(ShellTest, ACancelledDownloadOrOneTheServerCutsOffLeavesNoFile) {
  const std::string bytes(200000, 'x');
  server_.SetRaw("/a.zip", HttpAnswer("Content-Type: application/zip\r\n", bytes));
  server_.SetRaw("/cut.zip", HttpAnswer("Content-Type: application/zip\r\n", bytes, 50000));
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));

  SetNextSaveDialogAnswer("");
  Go(server_.Url("/a.zip"));
  // The count of running downloads is also zero before the download begins, so the dialog's
  // proposal has to be seen first.
  ASSERT_TRUE(PumpUntil([] { return LastSaveDialogProposal().ends_with("/a.zip"); }));
  ASSERT_TRUE(PumpUntil([] { return RunningDownloads() == 0; }));
  PumpPending();
  // The test folder held only its configuration, so a saved file or a partial one under any name
  // would fail here.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "Config.ini") << "Cancel downloads nothing";
  }

  const auto target = dir_ / "cut.zip";
  SetNextSaveDialogAnswer(target.string());
  SetNextMsgBoxAnswer(IDOK);
  Go(server_.Url("/cut.zip"));
  // The failure is reported in a message box, whose answer was set before the navigation so that
  // nobody has to click it.
  ASSERT_TRUE(PumpUntil([] { return LastMsgBoxText().starts_with("下载失败: cut.zip"); }));
  EXPECT_TRUE(std::string(main_->StatusText()).starts_with("下载失败: cut.zip"));
  EXPECT_FALSE(gtk_widget_get_visible(main_->Progress()));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
}

}  // namespace
}  // namespace sitebox::forms::gui_test
