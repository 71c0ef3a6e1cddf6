// The window tests' program: the site's data and the cache of this run go to
// a folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "gui_dialogs.h"

namespace {

// A test whose program ends (QuitApplication) leaves the modal loops ended,
// as the product's end does; every test starts with them allowed again, so
// that a dialog test does not depend on which test ran before it.
class ModalLoopsAllowed : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { sitebox::forms::AllowModalLoops(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ModalLoopsAllowed);
  // The windows keep the site's data in the user's data folder and their
  // cache in the work folder: both go to a folder of this run.
  char root[] = "/tmp/sitebox-gui-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("XDG_DATA_HOME", (std::string(root) + "/share").c_str(), 1);
  setenv("TMPDIR", root, 1);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(root);
  return rc;
}
