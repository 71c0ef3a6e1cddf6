// What the update bench measures: a verified update archive applied to a
// product folder as the window and the worker apply it, without the
// processes around it (no launcher to wait for, no trial to start).
//   sitebox_update_apply PROGRAMDIR ARCHIVE
#include <cstdio>
#include <exception>

#include "update_apply.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sitebox_update_apply PROGRAMDIR ARCHIVE\n");
    return 2;
  }
  using namespace sitebox::product;
  try {
    StageUpdate(argv[1], argv[2]);
    UpdateWorkerLock lock(argv[1]);
    SwapInUpdate(argv[1]);
    ConfirmUpdate(argv[1]);
    FinishUpdate(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
