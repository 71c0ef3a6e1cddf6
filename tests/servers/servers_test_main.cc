#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KelClass.h"

// With the windows built in, the launcher is its window and needs a display.
// Without one of ours, the tests run again on a virtual desktop of their own
// (listing them needs none).
int main(int argc, char** argv) {
#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  const char* display = std::getenv("DISPLAY");
  if (!listing && (display == nullptr || *display == '\0')) {
    std::vector<char*> args{const_cast<char*>(SITEBOX_WITH_DESKTOP)};
    std::string self = sitebox::TKel::GetExeFile();
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(SITEBOX_WITH_DESKTOP, args.data());
    std::perror("with-desktop");
    return 1;
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
