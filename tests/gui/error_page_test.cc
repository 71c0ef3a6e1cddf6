// The pages that say why a page did not come: a failed load, a web process
// that ended, a server error without a page.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Takes a loopback port from the kernel, frees it again and then visits three addresses that fail
// in different ways, checking the title, the reason, the address and the retry button of the page
// shown for each. They are a port where nothing listens, port 6000, and a host name under
// .invalid, a top-level domain reserved so that it does not resolve.
TEST_F(ShellTest, AFailedLoadShowsAPageThatSaysWhatFailedAndWhere) {
  // A port with nothing listening.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel for a free one, and getsockname reads back which one it gave.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const struct {
    std::string address;
    std::string_view reason;
  } cases[] = {
      {refused, caption::kRefused},
      {"http://127.0.0.1:6000/", caption::kPortBlocked},
      {"http://sitebox-test.invalid/", caption::kHostNotFound},
  };
  for (const auto& c : cases) {
    // Page A in between replaces the previous case's failure title; otherwise the wait for
    // kFailedTitle could succeed on the old page.
    Go(server_.Url("/a"));
    ASSERT_TRUE(WaitTitle(main_.get(), "Page A"));
    Go(c.address);
    ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kFailedTitle))) << c.address;
    EXPECT_EQ(Eval(main_.get(), "document.getElementById('reason').textContent"), c.reason);
    EXPECT_NE(Eval(main_.get(), "document.body.textContent").find(c.address), std::string::npos);
    EXPECT_EQ(Eval(main_.get(), "document.getElementById('retry').textContent"), caption::kRetry);
  }
}

TEST_F(ShellTest, AWebProcessThatEndsTwiceInARowShowsTheFailurePage) {
  Start();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  webkit_web_view_terminate_web_process(main_->Browser());
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page")) << "the first end reloads the page";
  // Nothing runs the main loop between these two calls, so no reloaded page can complete between
  // the two ends.
  webkit_web_view_terminate_web_process(main_->Browser());
  webkit_web_view_terminate_web_process(main_->Browser());
  ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kFailedTitle)));
  EXPECT_EQ(Eval(main_.get(), "document.getElementById('reason').textContent"), caption::kCrashed);
}

TEST_F(ShellTest, AnEmptyServerErrorShowsTheLogsToTheAuthorOnly) {
  server_.SetRaw("/fatal.php",
                 "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
  std::string log;
  for (int i = 1; i <= 40; ++i) log += "[notice] line " + std::to_string(i) + "\n";
  log += "PHP Fatal error:  Uncaught Error: Call to undefined function boom() in fatal.php:2\n";
  const struct {
    const char* config;
    bool logs;
  } modes[] = {{"brand=0\n", true}, {"brand=1\n", false}};
  for (const auto& m : modes) {
    std::ofstream(dir_ / "error.log") << log;
    Start(m.config);
    ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
    Go(server_.Url("/fatal.php"));
    ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kServerErrorTitle))) << m.config;
    const std::string text = Eval(main_.get(), "document.body.textContent");
    EXPECT_EQ(text.find("Call to undefined function boom()") != std::string::npos, m.logs);
    EXPECT_EQ(text.find("line 12\n") != std::string::npos, m.logs) << "the last 30 lines";
    EXPECT_EQ(text.find("line 11\n"), std::string::npos);
    EXPECT_NE(text.find(m.logs ? caption::kServerErrorLogs : caption::kServerErrorPlain),
              std::string::npos);
    // The old window goes before the next Start builds another.
    main_.reset();
  }
  // Retry loads the address again.
  Start();
  Go(server_.Url("/fatal.php"));
  ASSERT_TRUE(WaitTitle(main_.get(), std::string(caption::kServerErrorTitle)));
  // Dropping the raw answer uncovers the ordinary page set next, so the same address now succeeds.
  server_.SetRaw("/fatal.php", "");
  server_.Set("/fatal.php", Page("Fixed"));
  Eval(main_.get(), "document.getElementById('retry').click()");
  EXPECT_TRUE(WaitTitle(main_.get(), "Fixed"));
}

}  // namespace
}  // namespace sitebox::forms::gui_test
