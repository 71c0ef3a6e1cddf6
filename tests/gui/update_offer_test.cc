// The update bar of the main window (features/update_offer.cc) against a
// feed and archives served over HTTPS by the test's own server
// (update_server.py) with a certificate of the test's own authority, which
// update_offer_test.sh puts into the system's store as this process sees it
// (a mount namespace), so the product verifies it as it verifies any other.
// Each bad input is told in the bar, with the site still answering and the
// program folder as it was.
#include <sys/mount.h>

#include <cstring>

#include "gui_test_support.h"
#include "update_apply.h"
#include "update_feed.h"
#include "update_signing.h"

namespace sitebox::forms::gui_test {
namespace {

namespace fs = std::filesystem;

// The screen with the window as a PNG in SITEBOX_UPDATE_SHOTS, when set:
// the pictures a release's notes show.
void Shot(const std::string& name) {
  const char* dir = std::getenv("SITEBOX_UPDATE_SHOTS");
  if (dir == nullptr || *dir == '\0') return;
  PumpFor(std::chrono::milliseconds(300));
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot == nullptr) return;
  gdk_pixbuf_save(shot, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

class UpdateOfferTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    const char* tls = std::getenv("SITEBOX_TEST_UPDATE_TLS");
    if (tls == nullptr) {
      GTEST_SKIP() << "run through update_offer_test.sh, which puts the test's certificate "
                      "authority into the system's store";
    }
    tls_ = tls;
    // The site data folder (the daily check's time) lies in the sandbox.
    setenv("XDG_DATA_HOME", (dir_ / "share").c_str(), 1);
    root_ = dir_ / "served";
    fs::create_directories(root_);
    port_ = StartServer("server");
    if (HasFatalFailure()) return;
    // The program folder an update replaces: a folder of ours whose
    // "executable" writes down how it was started, as the worker.
    prog_ = dir_ / "apps" / "Demo";
    fs::create_directories(prog_ / "www");
    fs::create_directories(prog_ / "data" / "shop");
    std::ofstream(prog_ / "www" / "index.php") << "1.0";
    std::ofstream(prog_ / "data" / "shop" / "rows.MYD") << "the user's rows";
    const fs::path exe = prog_ / "sitebox";
    std::ofstream(exe) << "#!/bin/sh\necho \"$@\" > '" << (dir_ / "worker-args").string() << "'\n";
    chmod(exe.c_str(), 0755);
    SetUpdateProgramForTesting(exe.string());
    keys_ = product::MakeUpdateKeyPair();
    MakeArchive("1.1");
  }
  void TearDown() override {
    main_.reset();
    SetUpdateProgramForTesting("");
    for (const pid_t pid : servers_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    unsetenv("XDG_DATA_HOME");
    ShellTest::TearDown();
  }

  // Serves root_ with the certificate `name` of the TLS folder; its port.
  int StartServer(const std::string& name) {
    int out[2];
    if (pipe(out) != 0) return 0;
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const std::string script = std::string(SITEBOX_SOURCE_DIR) + "/tests/gui/update_server.py";
      const std::string cert = tls_ + "/" + name + ".pem", key = tls_ + "/" + name + ".key";
      execlp("python3", "python3", script.c_str(), root_.c_str(), cert.c_str(), key.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    servers_.push_back(pid);
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    EXPECT_FALSE(line.empty()) << "the test's HTTPS server did not start";
    return line.empty() ? 0 : std::stoi(line);
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The new version's archive, as /package makes it: one top folder with
  // the program and the site, no data.
  void MakeArchive(const std::string& version) {
    const fs::path top = dir_ / "pack" / ("Demo-" + version);
    fs::create_directories(top / "www");
    std::ofstream(top / "www" / "index.php") << version;
    // Big enough to be fetched in many pieces.
    std::string filler;
    for (int i = 0; i < 40000; ++i) filler += std::to_string(i * 7919) + "\n";
    std::ofstream(top / "www" / "filler.txt") << filler;
    fs::copy_file(prog_ / "sitebox", top / "sitebox");
    archive_ = root_ / ("demo-" + version + "-update.tar.gz");
    ASSERT_EQ(std::system(("tar -C '" + (dir_ / "pack").string() + "' -czf '" + archive_.string() +
                           "' 'Demo-" + version + "'")
                              .c_str()),
              0);
  }

  // A feed signed with the test's key for the archive as it is.
  UpdateFeed SignedFeed(const std::string& version, const std::string& archiveRef) {
    UpdateFeed feed;
    feed.version = version;
    feed.archive = archiveRef;
    feed.size = fs::file_size(archive_);
    feed.sha256 = product::FileSha256Hex(archive_.string());
    feed.page = "https://example.com/download";
    feed.notes = "修正了若干问题。\n新的报表页面。\n";
    product::SignUpdateFeed(keys_.secretKeyFile, feed);
    return feed;
  }
  void Publish(const std::string& feedText) {
    std::ofstream(root_ / "demo.feed", std::ios::binary) << feedText;
  }

  void StartProduct(const std::string& extra = "") {
    Start("updatefeed=" + Url("/demo.feed") + "\nupdatekey=" + keys_.publicKey + "\nversion=1.0\n" +
          extra);
    ASSERT_NE(main_->Updates(), nullptr);
  }
  TUpdateOffer* Offer() const { return main_->Updates(); }
  bool WaitPhase(TUpdateOffer::Phase phase, int seconds = 30) {
    return PumpUntil([&] { return Offer()->CurrentPhase() == phase; }, seconds);
  }
  int Requests(const std::string& path) {
    std::ifstream log(root_ / "requests.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line == path;
    return n;
  }
  // The site is still shown and answers.
  void ExpectSiteWorks() {
    Go(server_.Url("/b"));
    EXPECT_TRUE(WaitTitle(main_.get(), "Page B"));
    EXPECT_FALSE(main_->QuitRequested());
  }
  // The program folder holds the old version and the user's data, and
  // nothing of the update is left beside it.
  void ExpectFolderUntouched() {
    EXPECT_EQ(ReadAll(prog_ / "www" / "index.php"), "1.0");
    EXPECT_EQ(ReadAll(prog_ / "data" / "shop" / "rows.MYD"), "the user's rows");
    EXPECT_FALSE(fs::exists(product::UpdateStagingDir(prog_.string())));
    EXPECT_FALSE(fs::exists(dir_ / "worker-args"));
  }

  std::string tls_;
  fs::path root_, prog_, archive_;
  std::vector<pid_t> servers_;
  int port_ = 0;
  product::UpdateKeyPair keys_;
  std::string mounted_;
};

// The whole path through the window: the daily check after the first page
// finds 1.1, the bar offers it with its notes, the download shows its
// progress, and the verified archive is unpacked beside the program folder
// before the worker is started and the application ends.
TEST_F(UpdateOfferTest, TheFirstPageLeadsToTheOfferAndUpdateNowHandsOverToTheWorker) {
  Publish(UpdateFeedText(SignedFeed("1.1", "slow/demo-1.1-update.tar.gz")));
  StartProduct();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kOffered)) << Offer()->Text();
  EXPECT_EQ(Offer()->Text(), "有新版本 1.1");
  EXPECT_EQ(Offer()->NotesText(), "修正了若干问题。\n新的报表页面。\n");
  EXPECT_TRUE(gtk_widget_get_visible(Offer()->UpdateButton()));
  EXPECT_TRUE(gtk_widget_get_visible(Offer()->LaterButton()));
  EXPECT_TRUE(gtk_widget_is_drawable(Offer()->Bar()));
  // The tray's command is there, and the check has been remembered for the day.
  const auto tray = main_->VisibleTrayItems();
  EXPECT_NE(std::find(tray.begin(), tray.end(), "检查更新(_U)"), tray.end());
  EXPECT_EQ(Requests("/demo.feed"), 1);
  Shot("update-offer");

  gtk_button_clicked(GTK_BUTTON(Offer()->UpdateButton()));
  ASSERT_TRUE(PumpUntil(
      [&] { return Offer()->ProgressFraction() > 0.1 && Offer()->ProgressFraction() < 0.9; }));
  EXPECT_EQ(Offer()->CurrentPhase(), TUpdateOffer::Phase::kDownloading);
  EXPECT_EQ(Offer()->Text(), "正在下载新版本 1.1");
  EXPECT_TRUE(gtk_widget_get_visible(Offer()->CancelButton()));
  EXPECT_FALSE(gtk_widget_get_visible(Offer()->UpdateButton()));
  Shot("update-progress");

  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kHandedOver, 120)) << Offer()->Text();
  const std::string staging = product::UpdateStagingDir(prog_.string());
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(dir_ / "worker-args"); }));
  EXPECT_EQ(ReadAll(dir_ / "worker-args"), "update " + staging + "\n");
  EXPECT_TRUE(main_->QuitRequested());
  EXPECT_EQ(ReadAll(fs::path(staging) / "next" / "www" / "index.php"), "1.1");
  // Until the worker swaps, the program folder and the data are as they were.
  EXPECT_EQ(ReadAll(prog_ / "www" / "index.php"), "1.0");
  EXPECT_EQ(ReadAll(prog_ / "data" / "shop" / "rows.MYD"), "the user's rows");
  fs::remove_all(staging);
}

TEST_F(UpdateOfferTest, CancelRemovesThePartAndOffersAgainAndLaterHidesTheBar) {
  // Through a redirect on the same server, which is followed.
  Publish(UpdateFeedText(SignedFeed("1.1", "here/slow/demo-1.1-update.tar.gz")));
  StartProduct();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kOffered));
  const std::string staging = product::UpdateStagingDir(prog_.string());
  gtk_button_clicked(GTK_BUTTON(Offer()->UpdateButton()));
  ASSERT_TRUE(PumpUntil([&] { return Offer()->ProgressFraction() > 0.05; }));
  EXPECT_TRUE(fs::exists(fs::path(staging) / "download.part"));
  gtk_button_clicked(GTK_BUTTON(Offer()->CancelButton()));
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kOffered));
  EXPECT_EQ(Offer()->Text(), "已取消下载。 有新版本 1.1");
  ExpectFolderUntouched();
  ExpectSiteWorks();
  gtk_button_clicked(GTK_BUTTON(Offer()->LaterButton()));
  EXPECT_FALSE(gtk_widget_get_visible(Offer()->Bar()));
  EXPECT_EQ(Offer()->CurrentPhase(), TUpdateOffer::Phase::kIdle);
}

// Each way a feed or a download can be wrong, told in words in the bar, with
// nothing of the program folder or the data touched and the site running.
TEST_F(UpdateOfferTest, EachBadInputIsToldAndChangesNothing) {
  const std::string archive = "demo-1.1-update.tar.gz";
  struct Case {
    const char* what;
    std::function<std::string()> feed;  // the feed's text
    const char* told;                   // part of what the bar says
  };
  const Case cases[] = {
      {"a wrong signature",
       [&] {
         UpdateFeed f = SignedFeed("1.1", archive);
         f.notes = "另一段说明\n";  // the notes are covered by the signature
         return UpdateFeedText(f);
       },
       "签名不正确"},
      {"another author's key",
       [&] {
         UpdateFeed f = SignedFeed("1.1", archive);
         product::SignUpdateFeed(product::MakeUpdateKeyPair().secretKeyFile, f);
         return UpdateFeedText(f);
       },
       "签名不正确"},
      {"a wrong checksum",
       [&] {
         UpdateFeed f = SignedFeed("1.1", archive);
         f.sha256 = std::string(64, 'a');
         product::SignUpdateFeed(keys_.secretKeyFile, f);
         return UpdateFeedText(f);
       },
       "SHA-256"},
      {"a size larger than the archive",
       [&] {
         UpdateFeed f = SignedFeed("1.1", archive);
         f.size += 1000;
         product::SignUpdateFeed(keys_.secretKeyFile, f);
         return UpdateFeedText(f);
       },
       "下载中断"},
      {"a size smaller than the archive",
       [&] {
         UpdateFeed f = SignedFeed("1.1", archive);
         f.size -= 1000;
         product::SignUpdateFeed(keys_.secretKeyFile, f);
         return UpdateFeedText(f);
       },
       "比更新说明写的大小还大"},
      {"a download cut short", [&] { return UpdateFeedText(SignedFeed("1.1", "cut/" + archive)); },
       "下载中断"},
      {"an archive that is not there",
       [&] { return UpdateFeedText(SignedFeed("1.1", "missing.tar.gz")); }, "HTTP 404"},
      {"a redirect to plain http elsewhere",
       [&] { return UpdateFeedText(SignedFeed("1.1", "moved/" + archive)); }, "只允许本机地址"},
      {"an archive over plain http elsewhere",
       [&] { return UpdateFeedText(SignedFeed("1.1", "http://example.com/" + archive)); },
       "只允许本机地址"},
  };
  StartProduct();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publish(c.feed());
    Offer()->CheckNow();
    ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kOffered)) << Offer()->Text();
    gtk_button_clicked(GTK_BUTTON(Offer()->UpdateButton()));
    ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kTold, 60)) << Offer()->Text();
    EXPECT_NE(Offer()->Text().find("更新没有完成"), std::string::npos) << Offer()->Text();
    EXPECT_NE(Offer()->Text().find(c.told), std::string::npos) << Offer()->Text();
    EXPECT_TRUE(gtk_widget_get_visible(Offer()->CloseButton()));
    EXPECT_FALSE(gtk_widget_get_visible(Offer()->UpdateButton()));
    if (std::string_view(c.what) == "a wrong signature") Shot("update-refused");
    ExpectFolderUntouched();
    ExpectSiteWorks();
    gtk_button_clicked(GTK_BUTTON(Offer()->CloseButton()));
  }
}

// What the check itself can find: asked, every outcome is told; the daily
// check says nothing when the feed cannot be read, and looks once a day.
TEST_F(UpdateOfferTest, TheCheckTellsWhatItFoundWhenAskedAndIsSilentDaily) {
  struct Case {
    const char* what;
    std::string feed;
    const char* told;
  };
  const Case cases[] = {
      {"nothing newer", UpdateFeedText(SignedFeed("1.0", "a.tar.gz")), "已是最新版本 (1.0)"},
      {"an older version", UpdateFeedText(SignedFeed("0.9", "a.tar.gz")), "已是最新版本 (1.0)"},
      {"a feed that does not parse", "<html>not a feed</html>", "无法检查更新: 更新说明无法读取"},
      {"a feed cut in its header", UpdateFeedText(SignedFeed("1.1", "a.tar.gz")).substr(0, 40),
       "无法检查更新: 更新说明无法读取"},
  };
  // Bad once, the daily check stays silent and the bar hidden.
  Publish("not a feed");
  StartProduct();
  ASSERT_TRUE(PumpUntil([&] { return Requests("/demo.feed") == 1; }));
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_FALSE(gtk_widget_get_visible(Offer()->Bar()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publish(c.feed);
    main_->mnuTray_CheckUpdateClick();
    ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kTold)) << Offer()->Text();
    EXPECT_EQ(Offer()->Text().find(c.told), 0u) << Offer()->Text();
    ExpectSiteWorks();
  }
  // A server whose certificate no authority of the system vouches for is
  // refused, and asked nothing more.
  main_.reset();
  const int stranger = StartServer("stranger");
  ASSERT_GT(stranger, 0);
  Publish(UpdateFeedText(SignedFeed("1.1", "a.tar.gz")));
  Start("updatefeed=https://127.0.0.1:" + std::to_string(stranger) +
        "/demo.feed\nupdatekey=" + keys_.publicKey + "\n");
  main_->mnuTray_CheckUpdateClick();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kTold));
  EXPECT_EQ(Offer()->Text().find("无法检查更新: 无法从 127.0.0.1 读取: 服务器的证书不被本机信任"),
            0u)
      << Offer()->Text();
  // The daily check of this start found its day's check done: no request.
  main_.reset();
  const int before = Requests("/demo.feed");
  StartProduct();
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(Requests("/demo.feed"), before);
  // An address the rule refuses is not asked at all.
  main_.reset();
  Start("updatefeed=http://example.com/demo.feed\nupdatekey=" + keys_.publicKey + "\n");
  main_->mnuTray_CheckUpdateClick();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kTold, 5));
  EXPECT_EQ(Offer()->Text().find("无法检查更新"), 0u) << Offer()->Text();
}

// A program folder this user cannot replace (here a read-only medium): the
// bar tells the version and where to get it, and offers no update.
TEST_F(UpdateOfferTest, AFolderThatCannotBeReplacedOnlyTells) {
  ASSERT_EQ(mount(prog_.c_str(), prog_.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  mounted_ = prog_.string();
  ASSERT_EQ(mount(nullptr, prog_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  ASSERT_FALSE(product::UpdateBlockedReason(prog_.string()).empty());
  Publish(UpdateFeedText(SignedFeed("1.1", "demo-1.1-update.tar.gz")));
  StartProduct();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kTold)) << Offer()->Text();
  EXPECT_EQ(Offer()->Text().find("有新版本 1.1。"), 0u) << Offer()->Text();
  EXPECT_NE(Offer()->Text().find(product::UpdateBlockedReason(prog_.string())), std::string::npos);
  EXPECT_NE(Offer()->Text().find("请从这里获取新版本: https://example.com/download"),
            std::string::npos);
  EXPECT_FALSE(gtk_widget_get_visible(Offer()->UpdateButton()));
  EXPECT_EQ(Offer()->NotesText(), "修正了若干问题。\n新的报表页面。\n");
  Shot("update-blocked");
  // A page beside the feed (the Debian package /package names there) is
  // read from the feed's address.
  UpdateFeed feed = SignedFeed("1.1", "demo-1.1-update.tar.gz");
  feed.page = "demo_1.1_amd64.deb";
  product::SignUpdateFeed(keys_.secretKeyFile, feed);
  Publish(UpdateFeedText(feed));
  gtk_button_clicked(GTK_BUTTON(Offer()->CloseButton()));
  Offer()->CheckNow();
  ASSERT_TRUE(PumpUntil(
      [&] { return Offer()->Text().find(Url("/demo_1.1_amd64.deb")) != std::string::npos; }));
  // Without a page the update archive is no answer (it is no package and
  // holds no data): the vendor is.
  feed.page.clear();
  product::SignUpdateFeed(keys_.secretKeyFile, feed);
  Publish(UpdateFeedText(feed));
  gtk_button_clicked(GTK_BUTTON(Offer()->CloseButton()));
  Offer()->CheckNow();
  ASSERT_TRUE(PumpUntil([&] {
    return Offer()->Text().find("请向本软件的提供者索取新版本的安装包。") != std::string::npos;
  })) << Offer()->Text();
  EXPECT_EQ(Offer()->Text().find(".tar.gz"), std::string::npos) << Offer()->Text();
  EXPECT_FALSE(gtk_widget_get_visible(Offer()->UpdateButton()));
  EXPECT_FALSE(fs::exists(product::UpdateStagingDir(prog_.string())));
}

// A disk that fills up during the download: told in words, the part file
// gone, the program folder as it was.
TEST_F(UpdateOfferTest, AFullDiskDuringTheDownloadIsTold) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
      << std::strerror(errno);
  mounted_ = small.string();
  const fs::path exe = prog_ / "sitebox";
  prog_ = small / "Demo";
  fs::create_directories(prog_ / "www");
  fs::create_directories(prog_ / "data" / "shop");
  std::ofstream(prog_ / "www" / "index.php") << "1.0";
  std::ofstream(prog_ / "data" / "shop" / "rows.MYD") << "the user's rows";
  fs::copy_file(exe, prog_ / "sitebox");
  chmod((prog_ / "sitebox").c_str(), 0755);
  SetUpdateProgramForTesting((prog_ / "sitebox").string());
  ASSERT_GT(fs::file_size(archive_), 64u * 1024);
  Publish(UpdateFeedText(SignedFeed("1.1", "demo-1.1-update.tar.gz")));
  StartProduct();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kOffered)) << Offer()->Text();
  gtk_button_clicked(GTK_BUTTON(Offer()->UpdateButton()));
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kTold, 60)) << Offer()->Text();
  EXPECT_NE(Offer()->Text().find("无法写入下载的文件: 磁盘空间不足"), std::string::npos)
      << Offer()->Text();
  ExpectFolderUntouched();
  ExpectSiteWorks();
}

// Long release notes scroll inside the bar, which keeps the page in view.
TEST_F(UpdateOfferTest, LongReleaseNotesScrollInTheBar) {
  UpdateFeed feed = SignedFeed("1.1", "demo-1.1-update.tar.gz");
  feed.notes.clear();
  for (int i = 1; i <= 200; ++i) feed.notes += "第 " + std::to_string(i) + " 项修改\n";
  product::SignUpdateFeed(keys_.secretKeyFile, feed);
  Publish(UpdateFeedText(feed));
  StartProduct();
  ASSERT_TRUE(WaitPhase(TUpdateOffer::Phase::kOffered)) << Offer()->Text();
  EXPECT_EQ(Offer()->NotesText(), feed.notes);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_allocated_height(Offer()->NotesView()) > 1; }));
  GtkAdjustment* scroll =
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(Offer()->NotesView()));
  EXPECT_LE(gtk_widget_get_allocated_height(Offer()->NotesView()), 130);
  EXPECT_GT(gtk_adjustment_get_upper(scroll), 4 * gtk_adjustment_get_page_size(scroll));
  EXPECT_GT(gtk_widget_get_allocated_height(GTK_WIDGET(main_->Browser())), 300);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
