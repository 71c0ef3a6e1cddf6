// The author's scheduled jobs (bin/Jobs.ini, rules in core/jobs.h), run with
// the product's PHP command line while the product runs. A job never runs
// twice at once: a run that comes while its last one still runs is left out
// and said in the log. A job that asks for it (catchup) and whose time came
// while the product was closed runs once at the next start; the last start of
// each job is kept in the user's data for that. Each run's output and exit
// code go to the jobs' log in the user's data. Stop() ends what still runs,
// with all it started, before the servers stop.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs.h"

namespace sitebox {

struct JobRunPlan {
  std::string jobsFile;   // the product's jobs file; missing: no jobs
  std::string siteDir;    // where the scripts are, the site's folder
  std::string php;        // the carried command line
  std::string logFile;    // each run's output and end, and the file's problems
  std::string stateFile;  // the last start of each job (an INI file)
  // NAME=VALUE entries the runs get on top of this process's environment.
  std::vector<std::string> environment;
};

class JobRunner {
 public:
  // The wall clock, to the millisecond: an interval of a second is kept to
  // the tick, not to the second the clock last turned.
  using Clock = std::chrono::system_clock;

  JobRunner() = default;
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;
  ~JobRunner() { Stop(); }

  // Reads the jobs file and, when it names any job, starts the thread that
  // runs them. The runs' parent-death signal follows that thread, which
  // lives until Stop(), so a killed launcher takes its runs with it.
  void Start(JobRunPlan plan);
  // Ends the thread, then every run still going: SIGTERM to its process
  // group, SIGKILL after `grace`; returns once all are reaped. Safe to call
  // more than once.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  std::size_t JobCount() const { return jobs_.size(); }

 private:
  struct Job {
    JobSpec spec;
    Clock::time_point due;
    pid_t pid = 0;  // the run going on, or 0
    Clock::time_point started;
    bool scriptMissing = false;
  };
  void Loop();
  void Tick(Clock::time_point now);
  void Launch(Job& job, Clock::time_point now);
  void Reap(Job& job, int status);
  Clock::time_point NextAfter(const JobSpec& spec, Clock::time_point t) const;
  void Log(const std::string& line);
  // Ends the runs still going, as Stop() says; on the runner's thread.
  void EndRuns();

  JobRunPlan plan_;
  std::vector<Job> jobs_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::chrono::milliseconds grace_{5000};
};

}  // namespace sitebox
