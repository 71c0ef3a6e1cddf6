// Shared pieces of the tests: a sandbox folder per test, polling, files as
// text and shell commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace sitebox::test {

// Gives each test its own empty folder, removed afterwards.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sitebox-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

// Polls `pred` until it holds or `timeout` passes; true when it held.
inline bool WaitFor(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The exit status of a shell command, as std::system gives it.
inline int Sh(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// The standard output of a shell command.
inline std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// What the system's loader finds for the libraries `file` needs: needed
// name -> path, "" when not found. The loader names a library by the run
// path it came through ("bin/mysql/bin/../../lib/..."): one library, one
// name.
inline std::map<std::string, std::string> Ldd(const std::string& file) {
  std::map<std::string, std::string> found;
  std::istringstream lines(Output("env -u LD_LIBRARY_PATH ldd '" + file + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    std::string name = line.substr(0, arrow);
    name.erase(0, name.find_first_not_of(" \t"));
    const std::string path = line.substr(arrow + 4);
    found[name] =
        path.rfind("not found", 0) == 0
            ? ""
            : std::filesystem::path(path.substr(0, path.find(" ("))).lexically_normal().string();
  }
  return found;
}

// The uid of the ordinary user `name`, made for the tests when the machine
// has none (tests/support/ensure-user: idempotent and safe for tests that run
// at once); -1 with the reason in `why` where it cannot be made. Needs root.
inline long EnsureTestUser(const std::string& name, std::string& why, bool system = false) {
  const std::string out = Output(std::string("'") + SITEBOX_TEST_SUPPORT_DIR + "/ensure-user' " +
                                 (system ? "--system " : "") + "'" + name + "' 2>&1");
  char* end = nullptr;
  const long uid = std::strtol(out.c_str(), &end, 10);
  if (end != out.c_str() && (*end == '\n' || *end == '\0')) return uid;
  why = "cannot make the user " + name + ": " + out;
  return -1;
}

// A 24-bit bitmap of `width` x `height` pixels in a gradient: the simplest
// picture the splash window shows, for the tests that hand a splash to the
// tools.
inline std::string BmpPicture(int width, int height) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t pixels = stride * static_cast<std::uint32_t>(height);
  std::string b(54 + pixels, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<std::uint32_t>(b.size()));
  put32(10, 54);  // the pixels' offset
  put32(14, 40);  // BITMAPINFOHEADER
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  b[26] = 1;   // planes
  b[28] = 24;  // bits per pixel
  put32(34, pixels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = 54 + y * stride + x * 3;
      b[at] = static_cast<char>(x * 255 / width);
      b[at + 1] = static_cast<char>(y * 255 / height);
      b[at + 2] = static_cast<char>(0x80);
    }
  }
  return b;
}

}  // namespace sitebox::test
