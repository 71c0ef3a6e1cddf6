// A stand-in for a server of the stack, for the shut-down tests: it takes its
// time to stop as a real server may, or does not stop at all, and writes what
// happened to it, with the monotonic clock, to a log shared by several
// copies:
//   NAME started T [P]  it is ready for signals; P: the port it listens on
//   NAME failed T       it could not listen on its port
//   NAME ready T        it greets connections (with --greet-port)
//   NAME term T         a stop request came (SIGTERM)
//   NAME ended T WORK   it ends by itself; WORK is whether --watch existed
// Options:
//   --name NAME --log FILE
//   --children N        forks N children that run until they are killed
//   --greet-port P      listens on 127.0.0.1:P at once (0: a port the
//                       system picks, so that tests running side by side
//                       never race for one), and greets each connection
//                       with one byte from --greet-after MS on
//   --ignore-terms N    the first N stop requests are ignored; -1: all
//   --end-after MS      after the request it heeds, it takes this long to end
//   --watch DIR         the folder whose presence the "ended" line reports
// FAKE_SERVER_CHILDREN in the environment stands for --children, for a copy
// started with a real server's command line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string g_name = "server";
int g_log = -1;

void Log(const std::string& event, const std::string& extra = "") {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  std::string line = g_name + " " + event + " " + std::to_string(ns);
  if (!extra.empty()) line += " " + extra;
  line += "\n";
  // One write per line on an append-only file, so lines of several copies
  // never mix.
  if (g_log >= 0 && write(g_log, line.data(), line.size()) < 0) _exit(3);
}

void Greet(int listener, int afterMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  Log("ready");
  while (true) {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    if (write(c, "g", 1) < 0) {
      // The caller hung up already; nothing to do.
    }
    close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int children = 0, greetPort = -1, greetAfter = 0, ignoreTerms = 0, endAfter = 0;
  std::string watch;
  if (const char* n = std::getenv("FAKE_SERVER_CHILDREN")) children = std::atoi(n);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const char* v = argv[i + 1];
    if (opt == "--name") g_name = v;
    if (opt == "--log") g_log = open(v, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (opt == "--children") children = std::atoi(v);
    if (opt == "--greet-port") greetPort = std::atoi(v);
    if (opt == "--greet-after") greetAfter = std::atoi(v);
    if (opt == "--ignore-terms") ignoreTerms = std::atoi(v);
    if (opt == "--end-after") endAfter = std::atoi(v);
    if (opt == "--watch") watch = v;
  }
  // Stop requests are taken one at a time by sigwait below; every thread
  // started later inherits the block.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  for (int i = 0; i < children; ++i) {
    if (fork() == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      while (true) pause();
    }
  }
  std::string listening;
  if (greetPort >= 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(greetPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      Log("failed");
      return 2;
    }
    listening = std::to_string(ntohs(addr.sin_port));
    std::thread(Greet, fd, greetAfter).detach();
  }
  Log("started", listening);
  int heard = 0;
  while (true) {
    int sig = 0;
    if (sigwait(&term, &sig) != 0) continue;
    Log("term");
    if (ignoreTerms < 0 || heard++ < ignoreTerms) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(endAfter));
    struct stat st {};
    Log("ended", watch.empty() ? "" : (stat(watch.c_str(), &st) == 0 ? "work" : "no-work"));
    _exit(0);
  }
}
