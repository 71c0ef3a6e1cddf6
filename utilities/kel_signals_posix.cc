// The signals that end the own process: a handler notes them, and the
// launcher looks at the note between its steps.
#include <signal.h>

#include "KelClass.h"

namespace sitebox {

namespace {

volatile sig_atomic_t g_endSignalNoted = 0;

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t EndSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void NoteEndSignals() {
  struct sigaction note {};
  note.sa_handler = [](int) { g_endSignalNoted = 1; };
  sigemptyset(&note.sa_mask);
  for (int sig : kEndSignals) sigaction(sig, &note, nullptr);
}

bool EndSignalNoted() {
  return g_endSignalNoted != 0;
}

void WaitForEndSignal() {
  // Blocked while the note is looked at, and let through only inside
  // sigsuspend, so that one arriving between the look and the wait is not
  // slept through.
  const sigset_t ends = EndSignalSet();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ends, &before);
  sigset_t waiting = before;
  for (int sig : kEndSignals) sigdelset(&waiting, sig);
  while (g_endSignalNoted == 0) sigsuspend(&waiting);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace sitebox
