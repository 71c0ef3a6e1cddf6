// Process control on Linux: starting children, /proc walks, signals.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "KelClass.h"
#include "cmdline.h"

extern char** environ;

namespace sitebox {
namespace {

// Children this process started and has not reaped yet. ProcessExists reaps
// them, so an ended child never lingers as a zombie that would count as alive.
// The rebrand command starts its patching tools from a worker thread while
// the window's thread tests its servers, hence the lock.
std::set<pid_t>& OwnChildren() {
  static std::set<pid_t> children;
  return children;
}
std::mutex& OwnChildrenLock() {
  static std::mutex lock;
  return lock;
}

bool ReapIfOwnChild(pid_t pid) {
  std::lock_guard guard(OwnChildrenLock());
  auto& kids = OwnChildren();
  if (kids.find(pid) == kids.end()) return false;
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    kids.erase(pid);
    return true;
  }
  return false;
}

// Fields of /proc/PID/stat after the command name, which may itself hold
// blanks and parentheses; so the text after the last ')' is what we split.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  std::vector<std::string> fields;
  std::string f;
  while (rest >> f) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the file)
}

std::vector<pid_t> ListPids() {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    if (*end == '\0' && v > 0 && e->d_name[0] != '\0') pids.push_back(static_cast<pid_t>(v));
  }
  closedir(d);
  // /proc lists processes in id order; sort anyway, callers rely on it.
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string CanonicalPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// The environment for a child: ours, minus the show marker and the unflushed
// target, plus the marker with `show` when the child is a visible copy of our
// own executable, plus the entries its starter gives this child alone (which
// replace ours of the same name).
std::vector<std::string> ChildEnvironment(bool passShow, std::uint16_t show,
                                          const std::vector<std::string>& extra) {
  const std::string prefix = std::string(kShowEnvVar) + "=";
  std::vector<std::string> dropped = {prefix, std::string(kUnflushedTargetEnvVar) + "="};
  for (const std::string& e : extra) {
    if (const std::size_t eq = e.find('='); eq != std::string::npos && eq > 0) {
      dropped.push_back(e.substr(0, eq + 1));
    }
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const bool drop = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& name) {
      return std::strncmp(*e, name.c_str(), name.size()) == 0;
    });
    if (!drop) env.emplace_back(*e);
  }
  if (passShow) env.push_back(prefix + std::to_string(show));
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// What the child does between its start and exec, all of it prepared by the
// parent. The child shares the parent's memory (see Spawn), so it only reads
// this, writes `execError`, and makes system calls.
struct ChildPlan {
  const char* program;
  char** argv;
  char** envp;
  const char* dir;  // nullptr: the child keeps ours
  bool hidden;
  ChildLifetime lifetime;
  pid_t parent;
  int execError;  // set by the child when exec failed
};

// Not instrumented by AddressSanitizer: its bookkeeping for this function's
// frame would be written into the parent's shadow memory for a stack that is
// unmapped afterwards, and never undone, since the function never returns.
__attribute__((no_sanitize_address)) int ChildMain(void* data) {
  auto* plan = static_cast<ChildPlan*>(data);
  // A handler of the parent's must never run here, on the parent's memory:
  // every handled signal goes back to its default (ignored ones stay
  // ignored, as exec keeps them) before any signal is let through.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
      sa.sa_handler = SIG_DFL;
      sa.sa_flags = 0;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  }
  if (plan->lifetime == ChildLifetime::kEndsWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != plan->parent) _exit(127);  // the parent is already gone
  }
  if (plan->lifetime == ChildLifetime::kIndependentGroup) setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan->hidden) {
    setsid();
    int nul = open("/dev/null", O_RDWR);
    if (nul >= 0) {
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      if (nul > 2) close(nul);
    }
  }
  if (plan->dir != nullptr && chdir(plan->dir) != 0) {
    // The folder vanished since the test; the child keeps ours.
  }
  execvpe(plan->program, plan->argv, plan->envp);
  plan->execError = errno;
  _exit(127);
}

pid_t Spawn(const std::string& exePath, const std::string& params, std::uint16_t show,
            const std::string& startDir, ChildLifetime lifetime,
            const std::vector<std::string>& environment = {}) {
  std::vector<std::string> args = SplitCommandLine(BuildCommandLine(exePath, params));
  if (args.empty() || args[0].empty()) return 0;
  const std::string program = args[0];
  const bool hidden = show == SW_HIDE;
  const bool ownExe = CanonicalPath(program) == TKel::GetExeFile();
  std::vector<std::string> env = ChildEnvironment(ownExe && !hidden, show, environment);

  // Everything the child needs is prepared before it starts: after that,
  // only async-signal-safe calls, since the GUI may run other threads.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dir = startDir;
  struct stat st {};
  const bool useDir = !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  ChildPlan plan{program.c_str(), argv.data(), envp.data(), useDir ? dir.c_str() : nullptr,
                 hidden,          lifetime,    getpid(),    0};

  // The child shares our memory and this thread waits until it has called
  // exec or ended, as posix_spawn does it. A fork would copy the page tables
  // of the whole process first, and the window's process, with its browser
  // engine, is big: that copy cost more than the tool it started.
  // The child runs on a stack of its own; exec's fallback for a script
  // without "#!" builds a new argument list there.
  constexpr std::size_t kStackSize = 256 << 10;
  void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return 0;
  // No signal may reach this thread's handlers while the child, sharing its
  // memory, has not yet put its own to the defaults.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = clone(ChildMain, static_cast<char*>(stack) + kStackSize,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kStackSize);
  if (pid < 0) return 0;
  if (plan.execError != 0) {
    waitpid(pid, nullptr, 0);
    return 0;
  }
  {
    std::lock_guard guard(OwnChildrenLock());
    OwnChildren().insert(pid);
  }
  return pid;
}

}  // namespace

std::uint32_t TKel::RunProcess(const std::string& exePath, const std::string& params,
                               std::uint16_t showMode, const std::string& startDir,
                               ChildLifetime lifetime,
                               const std::vector<std::string>& environment) {
  return static_cast<std::uint32_t>(
      Spawn(exePath, params, showMode, startDir, lifetime, environment));
}

int TKel::RunProcessAndWait(const std::string& exePath, const std::string& params,
                            std::uint16_t showMode, const std::string& startDir,
                            const std::vector<std::string>& environment) {
  pid_t pid = Spawn(exePath, params, showMode, startDir, ChildLifetime::kIndependent, environment);
  if (pid <= 0) return -1;
  int status = 0;
  pid_t waited = -1;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard guard(OwnChildrenLock());
    OwnChildren().erase(pid);
  }
  // Another thread's check of our children reaped it first; its status is lost.
  if (waited != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool TKel::ProcessExists(std::int32_t pid) {
  if (pid <= 0) return false;
  if (ReapIfOwnChild(pid)) return false;
  std::vector<std::string> f = StatFields(pid);
  if (f.empty()) return false;
  return f[0] != "Z" && f[0] != "X";
}

bool TKel::KillProcess(std::uint32_t pid) {
  if (pid > INT_MAX || !ProcessExists(static_cast<std::int32_t>(pid))) return false;
  return TerminateById(pid);
}

bool TKel::TerminateById(std::uint32_t pid) {
  if (pid == 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool TKel::AskProcessToEnd(std::uint32_t pid) {
  if (pid == 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

bool TKel::KillSelf(int exitCode) {
  ReleaseInstanceLocks();
  std::fflush(nullptr);
  _exit(exitCode);
}

std::uint32_t TKel::GetCurrentPid() {
  return static_cast<std::uint32_t>(getpid());
}

std::string TKel::GetProcessImagePath(std::uint32_t pid) {
  if (pid == 0 || pid > INT_MAX || !ProcessExists(static_cast<std::int32_t>(pid))) return {};
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  // The kernel marks an executable that was deleted or replaced; such a
  // process no longer runs any file that exists, so it matches nothing.
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return {};
  return path;
}

namespace {

// Ids of the processes running the file at exePath, in /proc order; the walk
// stops after the first when `firstOnly`.
TCardinalArray MatchingProcesses(const std::string& exePath, bool firstOnly) {
  TCardinalArray ids;
  if (!TKel::FileExists(exePath)) return ids;
  const std::string target = CanonicalPath(exePath);
  if (target.empty()) return ids;
  for (pid_t pid : ListPids()) {
    std::string image = TKel::GetProcessImagePath(static_cast<std::uint32_t>(pid));
    if (image.empty() || CanonicalPath(image) != target) continue;
    ids.push_back(static_cast<std::uint32_t>(pid));
    if (firstOnly) break;
  }
  return ids;
}

}  // namespace

TCardinalArray TKel::FindProcessesByPath(const std::string& exePath) {
  return MatchingProcesses(exePath, false);
}

std::uint32_t TKel::FindProcessByPath(const std::string& exePath) {
  TCardinalArray ids = MatchingProcesses(exePath, true);
  return ids.empty() ? 0 : ids.front();
}

std::uint32_t TKel::GetParentProcessId(std::uint32_t pid) {
  if (pid == 0 || pid > INT_MAX) return 0;
  std::vector<std::string> f = StatFields(static_cast<pid_t>(pid));
  if (f.size() < 2) return 0;
  return static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
}

TCardinalArray TKel::FindProcessFamily(std::uint32_t group, const TCardinalArray& known) {
  // Children of ours among them that have ended are reaped first, so that
  // they do not count as running.
  for (std::uint32_t pid : known) {
    if (pid <= INT_MAX) ProcessExists(static_cast<std::int32_t>(pid));
  }
  struct Entry {
    pid_t pid, parent;
    bool member;
  };
  std::vector<Entry> entries;
  for (pid_t pid : ListPids()) {
    std::vector<std::string> f = StatFields(pid);
    // After the command name: state, parent id, process group id.
    if (f.size() < 3 || f[0] == "Z" || f[0] == "X") continue;
    const auto parent = static_cast<pid_t>(std::strtol(f[1].c_str(), nullptr, 10));
    const auto pgrp = std::strtoul(f[2].c_str(), nullptr, 10);
    const bool member =
        (group != 0 && pgrp == group) ||
        std::find(known.begin(), known.end(), static_cast<std::uint32_t>(pid)) != known.end();
    entries.push_back({pid, parent, member});
  }
  // Descendants, however deep: repeat until no process joins.
  for (bool grew = true; grew;) {
    grew = false;
    std::set<pid_t> members;
    for (const Entry& e : entries) {
      if (e.member) members.insert(e.pid);
    }
    for (Entry& e : entries) {
      if (!e.member && members.count(e.parent) != 0) {
        e.member = true;
        grew = true;
      }
    }
  }
  TCardinalArray ids;
  for (const Entry& e : entries) {
    if (e.member) ids.push_back(static_cast<std::uint32_t>(e.pid));
  }
  return ids;
}

std::uint64_t TKel::GetProcessStartTime(std::uint32_t pid) {
  if (pid == 0 || pid > INT_MAX || !ProcessExists(static_cast<std::int32_t>(pid))) return 0;
  std::vector<std::string> f = StatFields(static_cast<pid_t>(pid));
  // starttime is field 22 of the file, so index 19 after the command name.
  if (f.size() < 20) return 0;
  return std::strtoull(f[19].c_str(), nullptr, 10);
}

}  // namespace sitebox
