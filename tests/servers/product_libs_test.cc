// The libraries the product carries: a run with the system's server packages
// hidden.
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

// The ids of `root` and of all its descendants.
std::vector<std::uint32_t> ProcessTree(std::uint32_t root) {
  std::vector<std::uint32_t> all, tree{root};
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      all.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    }
  }
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (std::uint32_t pid : all) {
      if (TKel::GetParentProcessId(pid) == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// The shared libraries (canonical paths) that process `pid` has mapped.
std::set<std::string> MappedLibraries(std::uint32_t pid) {
  std::set<std::string> out;
  std::istringstream maps(ReadText("/proc/" + std::to_string(pid) + "/maps"));
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find(".so") == std::string::npos) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (!ec) out.insert(real.string());
  }
  return out;
}

// A product runs on a desktop that has none of the packages it was made from:
// with the system's copies of the servers, their modules and the libraries the
// product carries hidden, the site still writes and reads its database.
TEST_F(ServersTest, RunsWithoutTheSystemsServerPackages) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "skipped: hiding the system's files needs a mount namespace (root)";
  }
  // An ordinary run first, to learn which system libraries the launcher and
  // its window load (those stay: a desktop has them for the window) and which
  // the servers load from outside the product (those go, with the system's
  // copies of every library the product carries).
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
  // The window loads part of its libraries (the graphics drivers) only when
  // it draws its first page, which the splash waits for.
  ASSERT_TRUE(WaitFor(
      [&] { return ReadText(dir_ + "/launcher.log").find(" splash-closed") != std::string::npos; },
      60s))
      << ReadText(dir_ + "/launcher.log");
#endif
  std::set<std::string> windowLibraries, serverLibraries;
  const std::vector<std::string> servers = ServerExes();
  const std::string product = fs::canonical(prog_).string() + "/";
  for (std::uint32_t pid : ProcessTree(static_cast<std::uint32_t>(launcher_))) {
    const std::string exe = TKel::GetProcessImagePath(pid);
    if (std::find(servers.begin(), servers.end(), exe) == servers.end()) {
      windowLibraries.merge(MappedLibraries(pid));
      continue;
    }
    // The product's own libraries: its folder's, and the one the launcher
    // carries and writes into the work folder for the servers.
    for (const std::string& lib : MappedLibraries(pid)) {
      if (lib.rfind(product, 0) != 0 && lib.rfind(WorkDir() + "/", 0) != 0) {
        serverLibraries.insert(lib);
      }
    }
  }
  StopAndExpectNothingLeft();

  std::vector<std::string> hideFiles = {"/usr/sbin/apache2", "/usr/sbin/mariadbd"};
  // With the system's PHP and database files: the session folder, the
  // configuration and the libraries on PHP's built-in include path.
  const std::vector<std::string> hideFolders = {
      "/usr/lib/apache2", "/usr/lib/php",   "/usr/share/mysql", "/var/lib/php",
      "/etc/php",         "/usr/share/php", "/etc/mysql"};
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(prog_ + "/bin/lib", none)) {
    for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                            "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"}) {
      std::error_code ec;
      const fs::path copy = fs::canonical(fs::path(dir) / entry.path().filename(), ec);
      if (!ec) serverLibraries.insert(copy.string());
    }
  }
  std::set<std::string> systemCopies;
  for (const std::string& lib : serverLibraries) {
    if (windowLibraries.count(lib) == 0) systemCopies.insert(lib);
  }
  ASSERT_FALSE(systemCopies.empty()) << "the product carries no library the system also has";
  hideFiles.insert(hideFiles.end(), systemCopies.begin(), systemCopies.end());
  const std::string emptyFile = dir_ + "/empty-file", emptyFolder = dir_ + "/empty-folder";
  WriteText(emptyFile, "");
  fs::create_directories(emptyFolder);

  // Each hidden file or folder is another empty one, in a mount namespace of
  // the launcher's own, which its servers inherit.
  StartLauncher([&] {
    auto fail = [](const std::string& what) {
      const std::string msg = "cannot hide " + what + "\n";
      (void)!write(2, msg.data(), msg.size());
      _exit(126);
    };
    if (unshare(CLONE_NEWNS) != 0) fail("anything: no mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("/");
    for (const auto& f : hideFiles) {
      if (mount(emptyFile.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(f);
    }
    for (const auto& d : hideFolders) {
      if (fs::exists(d) && mount(emptyFolder.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fail(d);
      }
    }
  });
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log") << "\n"
                             << ReadText(Work("error.log")) << ReadText(Work("mysqld.err"));
  const HttpReply signed_ = Sign("without-the-system-packages");
  EXPECT_NE(signed_.body.find("Saved as entry"), std::string::npos) << signed_.body;
  EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("without-the-system-packages"),
            std::string::npos);
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test
