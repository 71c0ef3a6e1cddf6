// The jobs file and the schedules: what is accepted, what is refused with a
// reason, and when a job runs next.
#include "jobs.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

// Zero-padded, so the result can be compared as text with the tables below; a four-digit year
// gives 16 characters, well within the buffer.
std::string Text(const CivilMinute& t) {
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return s;
}

// Folds the three outcomes into one string: a refusal with its reason, the next minute, or
// "never". A row that fails thus prints why the schedule was refused instead of an empty optional.
std::string Next(const char* schedule, const CivilMinute& after) {
  std::string problem;
  const std::optional<JobSchedule> s = ParseJobSchedule(schedule, problem);
  if (!s) return "refused: " + problem;
  const std::optional<CivilMinute> next = NextCronMinute(*s, after);
  return next ? Text(*next) : "never";
}

// The search is strictly after the given minute: "7,37" asked at 10:07 gives 10:37, not 10:07
// again, so a job is not run twice in its minute.
TEST(JobSchedule, NextRunOfEachForm) {
  // Sunday 2027-01-03 23:58.
  const CivilMinute sunday{2027, 1, 3, 23, 58};
  // A step counts from the start of its range: "8-10/2" means hours 8 and 10, and "5/20" means
  // minutes 5, 25 and 45, so 08:26 leads to 08:45. With both day fields set, Friday the 8th comes
  // before the 13th. 29 February makes the search pass the whole of 2027, while 30 February must
  // end in "never" rather than search on without end.
  const struct {
    const char* schedule;
    CivilMinute after;
    const char* next;
  } cases[] = {
      {"* * * * *", sunday, "2027-01-03 23:59"},
      {"*/5 * * * *", sunday, "2027-01-04 00:00"},
      {"7,37 * * * *", {2027, 1, 3, 10, 7}, "2027-01-03 10:37"},
      {"0 3 * * *", sunday, "2027-01-04 03:00"},
      {"30 8-10/2 * * *", {2027, 1, 4, 8, 30}, "2027-01-04 10:30"},
      // "5/20": from 5 on, every 20 minutes, as cron has it.
      {"5/20 * * * *", {2027, 1, 4, 8, 26}, "2027-01-04 08:45"},
      {"0 0 * * 1", sunday, "2027-01-04 00:00"},              // Monday
      {"0 0 * * 7", {2027, 1, 4, 0, 0}, "2027-01-10 00:00"},  // 7 is Sunday too
      {"0 12 * * mon-fri", {2027, 1, 8, 12, 0}, "2027-01-11 12:00"},
      {"0 0 1 jan *", sunday, "2028-01-01 00:00"},
      // Both day fields restricted: either one counts.
      {"0 0 13 * fri", {2027, 1, 4, 0, 0}, "2027-01-08 00:00"},
      {"0 0 29 2 *", {2027, 1, 1, 0, 0}, "2028-02-29 00:00"},
      {"0 0 30 2 *", sunday, "never"},
      {"@hourly", sunday, "2027-01-04 00:00"},
      {"@daily", {2027, 12, 31, 12, 0}, "2028-01-01 00:00"},
      {"@weekly", sunday, "2027-01-10 00:00"},
      {"@monthly", sunday, "2027-02-01 00:00"},
      {" @Yearly ", sunday, "2028-01-01 00:00"},
      {"*\t* * * *", sunday, "2027-01-03 23:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(Next(c.schedule, c.after), c.next) << c.schedule;
}

// Each row expects a part of the reason, so a schedule refused for the wrong cause fails too.
// "@often" is no known short form and is then judged as an ordinary line, where its single word
// falls short of five fields.
TEST(JobSchedule, RefusesWhatIsNoSchedule) {
  const struct {
    const char* schedule;
    const char* problem;
  } cases[] = {
      {"", "has not the five fields"},
      {"* * * *", "has not the five fields"},
      {"* * * * * *", "has not the five fields"},
      {"60 * * * *", "the minute field's \"60\" is not within 0-59"},
      {"* 24 * * *", "the hour field's"},
      {"* * 0 * *", "the day field's"},
      {"* * * 13 *", "the month field's"},
      {"* * * * 8", "the weekday field's"},
      {"5-1 * * * *", "the minute field's \"5-1\""},
      {"*/0 * * * *", "the step of the minute field"},
      {"*/x * * * *", "the step of the minute field"},
      {"a * * * *", "the minute field's"},
      {"1,,2 * * * *", "the minute field's"},
      {"-1 * * * *", "the minute field's"},
      {"* * * foo *", "the month field's"},
      {"@every", "no interval"},
      {"@every 0s", "no interval"},
      {"@every 5", "no interval"},
      {"@every 25h", "no interval"},
      {"@every 99999999999999s", "no interval"},
      {"@often", "has not the five fields"},
  };
  for (const auto& c : cases) {
    // A fresh string for each row, so a reason left by the row before cannot satisfy the search
    // below.
    std::string problem;
    EXPECT_FALSE(ParseJobSchedule(c.schedule, problem)) << c.schedule;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.schedule << ": " << problem;
  }
}

// The unit letter scales the number, as in 5m = 5 * 60 = 300. The keyword ignores case and may be
// followed by several blanks. 24h is still accepted here, while the refusals above include 25h.
TEST(JobSchedule, IntervalsAreSeconds) {
  const struct {
    const char* schedule;
    std::int64_t seconds;
  } cases[] = {{"@every 2s", 2}, {"@every 5m", 300}, {"@EVERY 24h", 86400}, {"@every  1s", 1}};
  for (const auto& c : cases) {
    std::string problem;
    const std::optional<JobSchedule> s = ParseJobSchedule(c.schedule, problem);
    // Stops the test on a refusal, because the next lines dereference the schedule.
    ASSERT_TRUE(s) << c.schedule << ": " << problem;
    EXPECT_EQ(s->everySeconds, c.seconds) << c.schedule;
    // An interval has no calendar minute, so this search gives nothing for it; its next run has to
    // be worked out from everySeconds.
    EXPECT_FALSE(NextCronMinute(*s, {}));
  }
}

// A bad section costs only itself: of eight sections three become jobs and five become problems,
// and good ones after a bad one are still read. [no catch-up] falls on its name alone, since its
// keys equal those of [plain] but for catchup, which [artisan] shows may be missing. The other
// four have a script path that climbs out with "..", an absolute path, no script, and an
// unreadable schedule.
TEST(JobsFile, ReadsTheJobsAndNamesEachSectionItLeavesOut) {
  const JobsFile file = ParseJobsFile(
      "; the site's jobs\n"
      "[poller]\nschedule = */5 * * * *\nscript = cacti/poller.php\ncatchup = 1\n"
      "[artisan]\nschedule=* * * * *\nscript=artisan\nargs=schedule:run \"--env=local x\"\n"
      "[no catch-up]\nschedule=@daily\nscript=a.php\n"
      "[plain]\nschedule=@daily\nscript=a.php\ncatchup=0\n"
      "[outside]\nschedule=@daily\nscript=../etc/x.php\n"
      "[absolute]\nschedule=@daily\nscript=/etc/x.php\n"
      "[none]\nschedule=@daily\n"
      "[bad]\nschedule=every minute\nscript=a.php\n");
  // Fatal, since the checks below index the jobs, which keep the order of the file.
  ASSERT_EQ(file.jobs.size(), 3u);
  EXPECT_EQ(file.jobs[0].name, "poller");
  EXPECT_EQ(file.jobs[0].script, "cacti/poller.php");
  EXPECT_TRUE(file.jobs[0].catchUp);
  EXPECT_TRUE(file.jobs[0].args.empty());
  EXPECT_EQ(file.jobs[1].script, "artisan");
  // Quotes group and are then dropped: the blank inside "--env=local x" does not split it, so two
  // arguments result, not three.
  EXPECT_EQ(file.jobs[1].args, (std::vector<std::string>{"schedule:run", "--env=local x"}));
  // A missing catchup key reads as off, the same as the explicit 0 of the third job.
  EXPECT_FALSE(file.jobs[1].catchUp);
  EXPECT_EQ(file.jobs[2].name, "plain");
  EXPECT_FALSE(file.jobs[2].catchUp);
  const std::vector<std::string> named = {"[no catch-up]", "[outside]", "[absolute]", "[none]",
                                          "[bad]"};
  // Problems also keep the file's order, one for each section left out, so they can be matched by
  // index; the equal sizes are needed before the loop reads them.
  ASSERT_EQ(file.problems.size(), named.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    EXPECT_NE(file.problems[i].find(named[i]), std::string::npos) << file.problems[i];
    EXPECT_NE(file.problems[i].find("left out"), std::string::npos) << file.problems[i];
  }
}

}  // namespace
}  // namespace sitebox
