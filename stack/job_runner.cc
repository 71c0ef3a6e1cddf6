#include "job_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "KelClass.h"
#include "fd_io.h"
#include "server_files.h"

extern char** environ;

namespace sitebox {

namespace {

using std::chrono::milliseconds;

// The log is kept to about this size: the older half goes to jobs.log.1.
constexpr long long kLogLimit = 1 << 20;
constexpr const char* kStateSection = "jobs";

std::string ClockText(JobRunner::Clock::time_point at) {
  const std::time_t t = JobRunner::Clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string EndText(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

void JobRunner::Log(const std::string& line) {
  KeepLogSmall(plan_.logFile, kLogLimit);
  const int fd = open(plan_.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteAll(fd, ClockText(Clock::now()) + " " + line + "\n");
  close(fd);
}

JobRunner::Clock::time_point JobRunner::NextAfter(const JobSpec& spec, Clock::time_point at) const {
  if (spec.schedule.everySeconds > 0) return at + std::chrono::seconds(spec.schedule.everySeconds);
  const std::time_t t = Clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  const CivilMinute now{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  const std::optional<CivilMinute> next = NextCronMinute(spec.schedule, now);
  // A schedule that never comes (February 30th) is a year away, and again.
  if (!next) return at + std::chrono::hours(366 * 24);
  std::tm civil{};
  civil.tm_year = next->year - 1900;
  civil.tm_mon = next->month - 1;
  civil.tm_mday = next->day;
  civil.tm_hour = next->hour;
  civil.tm_min = next->minute;
  civil.tm_isdst = -1;
  const std::time_t due = std::mktime(&civil);
  // A minute the clock skips (the switch to summer time) comes at once.
  return Clock::from_time_t(due > t ? due : t + 60);
}

void JobRunner::Start(JobRunPlan plan) {
  Stop();
  plan_ = std::move(plan);
  jobs_.clear();
  stopping_ = false;
  if (!TKel::FileExists(plan_.jobsFile)) return;
  std::string text;
  try {
    text = TKel::ReadFileText(plan_.jobsFile);
  } catch (const std::exception& e) {
    Log(std::string("The jobs file cannot be read: ") + e.what());
    return;
  }
  const JobsFile file = ParseJobsFile(text);
  for (const std::string& problem : file.problems) Log(problem);
  const Clock::time_point now = Clock::now();
  for (const JobSpec& spec : file.jobs) {
    Job job;
    job.spec = spec;
    const std::string last = TKel::ReadIniString(plan_.stateFile, kStateSection, spec.name);
    char* end = nullptr;
    const long long lastStart = std::strtoll(last.c_str(), &end, 10);
    const bool known =
        !last.empty() && *end == '\0' && lastStart > 0 && lastStart <= Clock::to_time_t(now);
    job.due = NextAfter(spec, now);
    if (known && spec.catchUp) {
      // Once, however many times it was missed.
      const Clock::time_point missed =
          NextAfter(spec, Clock::from_time_t(static_cast<std::time_t>(lastStart)));
      job.due = missed <= now ? now : missed;
    }
    jobs_.push_back(std::move(job));
  }
  if (jobs_.empty()) return;
  thread_ = std::thread([this] { Loop(); });
}

void JobRunner::Loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    Tick(Clock::now());
    lock.lock();
    wake_.wait_for(lock, milliseconds(250), [this] { return stopping_; });
  }
  lock.unlock();
  // Here, on this thread: its end is the runs' parent-death signal, which
  // would kill them at once, without their chance to end in order.
  EndRuns();
}

void JobRunner::Tick(Clock::time_point now) {
  for (Job& job : jobs_) {
    if (job.pid != 0) {
      int status = 0;
      if (waitpid(job.pid, &status, WNOHANG) == job.pid) Reap(job, status);
    }
    if (now < job.due) continue;
    if (job.pid != 0) {
      Log(job.spec.name + ": the run started at " + ClockText(job.started) +
          " still runs; this one is left out.");
    } else {
      Launch(job, now);
    }
    job.due = NextAfter(job.spec, now);
  }
}

void JobRunner::Launch(Job& job, Clock::time_point now) {
  const std::string script = plan_.siteDir + "/" + job.spec.script;
  if (!TKel::FileExists(script)) {
    // Said once until it comes back, not at every due time.
    if (!job.scriptMissing) {
      Log(job.spec.name + ": its script \"" + script + "\" does not exist; nothing was run.");
    }
    job.scriptMissing = true;
    return;
  }
  job.scriptMissing = false;
  // Everything the child needs is made before the fork: the launcher has
  // other threads, and after a fork only system calls are safe.
  std::vector<std::string> args = {plan_.php, job.spec.script};
  args.insert(args.end(), job.spec.args.begin(), job.spec.args.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    bool replaced = false;
    for (const std::string& extra : plan_.environment) {
      replaced =
          replaced || (eq != nullptr && extra.compare(0, static_cast<std::size_t>(eq - *e) + 1, *e,
                                                      static_cast<std::size_t>(eq - *e) + 1) == 0);
    }
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), plan_.environment.begin(), plan_.environment.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Scripts of the site are run from the site's folder, as the web server
  // runs its pages; a job's script names its own files from there.
  const std::string dir = plan_.siteDir;
  Log(job.spec.name + ": started (" + job.spec.script + ")");
  const int log = open(plan_.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own group, so that what the script starts ends with it.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (nul >= 0) dup2(nul, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  if (nul >= 0) close(nul);
  if (pid < 0) {
    Log(job.spec.name + ": could not be started: " + std::strerror(errno));
    return;
  }
  setpgid(pid, pid);
  job.pid = pid;
  job.started = now;
  TKel::WriteIniString(plan_.stateFile, kStateSection, job.spec.name,
                       std::to_string(static_cast<long long>(Clock::to_time_t(now))));
}

void JobRunner::Reap(Job& job, int status) {
  // What the script left running in its group goes with it.
  kill(-job.pid, SIGKILL);
  Log(job.spec.name + ": ended with " + EndText(status) + " after " +
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - job.started).count()) +
      " s");
  job.pid = 0;
}

void JobRunner::Stop(milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    grace_ = grace;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void JobRunner::EndRuns() {
  const milliseconds grace = grace_;
  bool any = false;
  for (Job& job : jobs_) {
    if (job.pid == 0) continue;
    any = true;
    kill(-job.pid, SIGTERM);
  }
  if (!any) return;
  const auto end = std::chrono::steady_clock::now() + grace;
  for (Job& job : jobs_) {
    while (job.pid != 0) {
      int status = 0;
      const pid_t r = waitpid(job.pid, &status, WNOHANG);
      if (r == job.pid || (r < 0 && errno == ECHILD)) {
        kill(-job.pid, SIGKILL);
        Log(job.spec.name + ": stopped at the product's end (" + EndText(status) + ")");
        job.pid = 0;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill(-job.pid, SIGKILL);
        waitpid(job.pid, &status, 0);
        Log(job.spec.name + ": killed at the product's end, " +
            std::to_string(grace.count() / 1000) + " s after it was asked to stop");
        job.pid = 0;
        break;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
}

}  // namespace sitebox
