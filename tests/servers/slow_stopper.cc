// A stand-in for a server left by a launcher that was killed: it runs until
// SIGTERM, notes in the file given as its first argument that it was asked to
// stop, then takes the number of seconds given as its second argument to
// "flush" before it exits with code 0. A kill shows in its exit status.
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  // Bounded, so that a failed test never leaves it behind for long.
  timespec wait{120, 0};
  if (sigtimedwait(&term, nullptr, &wait) != SIGTERM) return 3;
  std::ofstream(argv[1]) << "asked to stop\n";
  timespec flush{std::atoi(argv[2]), 0};
  while (nanosleep(&flush, &flush) != 0) {
  }
  return 0;
}
