// The author's scheduled jobs (bin/Jobs.ini) in a running product: each run
// writes a row into the site's database, so the rows tell when the runs came
// and how long each took.
#include <cmath>

#include "ini.h"
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

// One run: a row with the job's name, when it started and when it ended.
// "slow" takes its time and starts a program of its own that would outlive
// it, as a script's background task does.
constexpr const char* kJobScript = R"php(<?php
$m = new mysqli('localhost', 'root', '', 'demo');
$m->query('CREATE TABLE IF NOT EXISTS runs (job VARCHAR(20), started DOUBLE, ended DOUBLE)');
$job = $m->real_escape_string($argv[1]);
$m->query("INSERT INTO runs VALUES ('$job', " . microtime(true) . ', NULL)');
$id = $m->insert_id;
echo "run of $job at ", date('H:i:s'), "\n";
if ($argv[1] === 'slow') {
  exec('php -r "sleep(60);" > /dev/null 2>&1 &');
  sleep(2);
}
$m->query("UPDATE runs SET ended = " . microtime(true) .
  " WHERE job = '$job' AND ended IS NULL ORDER BY started DESC LIMIT 1");
)php";

constexpr const char* kRunsPage = R"php(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$m = new mysqli('localhost', 'root', '', 'demo');
$r = $m->query('SELECT job, started, ended FROM runs ORDER BY started');
if ($r) foreach ($r as $row) echo $row['job'], ' ', $row['started'], ' ', $row['ended'] ?? '-', "\n";
)php";

struct JobRun {
  std::string job;
  double started = 0;
  double ended = -1;  // -1: did not end
};

class JobRunnerTest : public ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    setenv("XDG_DATA_HOME", (dir_ + "/share").c_str(), 1);
    fs::create_directories(prog_ + "/www/jobs");
    WriteText(prog_ + "/www/jobs/run.php", kJobScript);
    WriteText(prog_ + "/www/runs.php", kRunsPage);
  }
  void TearDown() override {
    ServersTest::TearDown();
    KillAll({prog_ + "/bin/php/php"});
    unsetenv("XDG_DATA_HOME");
  }
  // The user's data of this product: the jobs' log and what they remember.
  std::string UserData() const {
    return dir_ + "/share/sitebox/" + TKel::Md5Hex(fs::canonical(Exe()).string());
  }
  std::vector<JobRun> Runs(const std::string& job) {
    std::vector<JobRun> out;
    std::istringstream lines(Http(ListenPort(), "GET", "/runs.php").body);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      JobRun r;
      std::string ended;
      fields >> r.job >> r.started >> ended;
      r.ended = ended == "-" ? -1 : std::atof(ended.c_str());
      if (r.job == job) out.push_back(r);
    }
    return out;
  }
  std::size_t PhpProcesses() const { return ProcessesOf(prog_ + "/bin/php/php"); }
};

TEST_F(JobRunnerTest, JobsRunOnScheduleNeverOverlapAndEndWithTheProduct) {
  WriteText(prog_ + "/bin/Jobs.ini",
            "[quick]\nschedule = @every 1s\nscript = jobs/run.php\nargs = quick\n"
            "[slow]\nschedule = @every 1s\nscript = jobs/run.php\nargs = slow\n");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<JobRun> slow = Runs("slow");
        return Runs("quick").size() >= 5 && slow.size() >= 3 && slow[1].ended > 0;
      },
      40s))
      << ReadText(UserData() + "/jobs.log");
  const std::vector<JobRun> quick = Runs("quick");
  for (std::size_t i = 1; i < quick.size(); ++i) {
    // Once a second: never sooner, and not much later on a busy machine.
    const double gap = quick[i].started - quick[i - 1].started;
    EXPECT_GE(gap, 0.9) << i;
    EXPECT_LE(gap, 2.5) << i;
  }
  const std::vector<JobRun> slow = Runs("slow");
  for (std::size_t i = 1; i < slow.size(); ++i) {
    ASSERT_GT(slow[i - 1].ended, 0) << i;
    EXPECT_GE(slow[i].started, slow[i - 1].ended) << "run " << i << " overlaps the one before";
  }
  const std::string log = ReadText(UserData() + "/jobs.log");
  EXPECT_NE(log.find("slow: started (jobs/run.php)"), std::string::npos) << log;
  EXPECT_NE(log.find("quick: ended with exit code 0"), std::string::npos) << log;
  EXPECT_NE(log.find("run of quick at"), std::string::npos) << log;
  EXPECT_NE(log.find("still runs; this one is left out."), std::string::npos) << log;

  // The product ends while a slow run goes on: the run and the program it
  // started end too, the run before the database server.
  ASSERT_TRUE(WaitFor([&] { return !Runs("slow").empty() && Runs("slow").back().ended < 0; }, 10s));
  ASSERT_GE(PhpProcesses(), 2u);
  StopAndExpectNothingLeft();
  EXPECT_EQ(PhpProcesses(), 0u);
  EXPECT_NE(ReadText(UserData() + "/jobs.log").find("slow: stopped at the product's end"),
            std::string::npos);
}

TEST_F(JobRunnerTest, AMissedRunComesOnceAtTheNextStartWhenTheJobAsks) {
  // Daily at three, last run three days ago: two runs were missed.
  WriteText(prog_ + "/bin/Jobs.ini",
            "[late]\nschedule = 0 3 * * *\nscript = jobs/run.php\nargs = late\ncatchup = 1\n"
            "[skip]\nschedule = 0 3 * * *\nscript = jobs/run.php\nargs = skip\n"
            "[often]\nschedule = @every 3s\nscript = jobs/run.php\nargs = often\ncatchup = 1\n");
  const long long threeDaysAgo = static_cast<long long>(std::time(nullptr)) - 3 * 86400;
  fs::create_directories(UserData());
  WriteText(UserData() + "/jobs-state.ini", "[jobs]\nlate=" + std::to_string(threeDaysAgo) +
                                                "\nskip=" + std::to_string(threeDaysAgo) + "\n");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  ASSERT_TRUE(WaitFor([&] { return Runs("late").size() == 1 && Runs("often").size() >= 2; }, 20s))
      << ReadText(UserData() + "/jobs.log");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Runs("late").size(), 1u);
  EXPECT_EQ(Runs("skip").size(), 0u);
  // What the next start needs to know was kept in the user's data.
  const long long lastLate = std::atoll(
      ini::Read(ReadText(UserData() + "/jobs-state.ini"), "jobs", "late").value_or("0").c_str());
  EXPECT_GE(lastLate, static_cast<long long>(std::time(nullptr)) - 60);
  StopAndExpectNothingLeft();

  // Closed for longer than two of "often"'s intervals: one run at the
  // start, then its schedule; "late" ran today and waits for three o'clock.
  std::this_thread::sleep_for(7s);
  const std::size_t oftenBefore = Runs("often").size();
  StartLauncher();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  ASSERT_TRUE(WaitFor([&] { return Runs("often").size() > oftenBefore; }, 5s));
  const double caughtUpAfter =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(caughtUpAfter, 3.0);
  std::this_thread::sleep_for(1s);
  const std::vector<JobRun> often = Runs("often");
  ASSERT_GE(often.size(), oftenBefore + 1);
  if (often.size() >= oftenBefore + 2) {
    // A second run is the schedule's, an interval after the catch-up.
    EXPECT_GE(often[oftenBefore + 1].started - often[oftenBefore].started, 2.9);
  }
  EXPECT_EQ(Runs("late").size(), 1u);
  StopAndExpectNothingLeft();
}

// The author's mistakes are said in the jobs' log, naming the job, and the
// good jobs run all the same.
TEST_F(JobRunnerTest, AJobTheFileGetsWrongIsNamedInTheLog) {
  WriteText(prog_ + "/bin/Jobs.ini",
            "[good]\nschedule = @every 1s\nscript = jobs/run.php\nargs = good\n"
            "[typo]\nschedule = */5 * * *\nscript = jobs/run.php\n"
            "[gone]\nschedule = @every 1s\nscript = jobs/missing.php\n");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  ASSERT_TRUE(WaitFor([&] { return !Runs("good").empty(); }, 20s));
  const std::string log = ReadText(UserData() + "/jobs.log");
  EXPECT_NE(log.find("Job [typo]: its schedule \"*/5 * * *\" has not the five fields"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("gone: its script \"" + prog_ + "/www/jobs/missing.php\" does not exist"),
            std::string::npos)
      << log;
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test
