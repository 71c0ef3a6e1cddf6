// The author's scheduled jobs: the rules of the jobs file (bin/Jobs.ini) and
// of a schedule, and when a job runs next. The launcher runs them
// (stack/job_runner.h); this is text and arithmetic only.
//
// The jobs file has one section per job:
//   [poller]
//   schedule = */5 * * * *     ; cron's five fields, or @hourly, @every 30s ...
//   script = cron/poller.php   ; a PHP script of the site, below www
//   args = --quiet             ; its arguments, split as a command line
//   catchup = 1                ; a run missed while the product was closed
//                              ; comes once at the next start
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// A point of the user's wall-clock time, to the minute.
struct CivilMinute {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
};

// When a job runs: cron's fields (minute, hour, day of month, month, day of
// week with 0 and 7 for Sunday; "*", numbers, ranges "a-b", steps "*/n" and
// "a-b/n", lists "a,b"; month and day names in English abbreviations), the
// shorthands @yearly (@annually), @monthly, @weekly, @daily (@midnight) and
// @hourly, or a fixed interval "@every N" with s, m or h (at least one
// second, at most a day; a short one serves tests).
struct JobSchedule {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;     // 1..31
  std::bitset<13> months;   // 1..12
  std::bitset<7> weekdays;  // 0 = Sunday
  // Cron's rule: when both day fields are restricted, a day matching either
  // one counts.
  bool daysRestricted = false;
  bool weekdaysRestricted = false;
  // Non-zero: a fixed interval in seconds instead of the fields.
  std::int64_t everySeconds = 0;
};

// The schedule for `text`, or nullopt with `problem` saying what is wrong.
std::optional<JobSchedule> ParseJobSchedule(std::string_view text, std::string& problem);

// The first minute after `after` that the fields of `schedule` match (not
// for an interval); nullopt when none comes within eight years (a schedule
// of February 30th).
std::optional<CivilMinute> NextCronMinute(const JobSchedule& schedule, const CivilMinute& after);

struct JobSpec {
  std::string name;
  std::string scheduleText;
  JobSchedule schedule;
  std::string script;  // relative to the site's folder
  std::vector<std::string> args;
  bool catchUp = false;
};

struct JobsFile {
  std::vector<JobSpec> jobs;
  // One sentence per section that is no usable job, naming it; the launcher
  // writes them into the jobs' log.
  std::vector<std::string> problems;
};

// The jobs of the jobs file's `text`. A job's name is its section's: letters,
// digits, '-', '_' and '.', at most 64 characters. Its script is a relative
// path below the site's folder, without "..": "cron.php", or "artisan" with
// the arguments "schedule:run".
JobsFile ParseJobsFile(std::string_view text);

}  // namespace sitebox
