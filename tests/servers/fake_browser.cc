// A stand-in for an external browser: it writes its arguments, one a line,
// to args.txt beside itself, then runs until a file named "release" appears
// there. It is a real executable, so the launcher finds it by its path.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto dir = self.parent_path();
  {
    std::ofstream out(dir / "args.tmp");
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  std::filesystem::rename(dir / "args.tmp", dir / "args.txt");
  // Bounded, so that a failed test never leaves it behind for long.
  for (int i = 0; i < 1200 && !std::filesystem::exists(dir / "release"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
