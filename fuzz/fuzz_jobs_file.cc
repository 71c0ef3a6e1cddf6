// The jobs file comes with the product's folder, which the user may have from
// anywhere and which the author edits by hand. Input: the file's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jobs.h"

using namespace sitebox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const JobsFile file = ParseJobsFile(text);
  for (const JobSpec& job : file.jobs) {
    // What the parser let through is a job the runner can run: a name, a
    // script below the site, a schedule that is either an interval or one
    // with a minute in every field's reach.
    if (job.name.empty() || job.script.empty() || job.script.front() == '/') __builtin_trap();
    if (job.schedule.everySeconds < 0 || job.schedule.everySeconds > 86400) __builtin_trap();
    const auto next = NextCronMinute(job.schedule, {2027, 2, 28, 23, 59});
    if (next && (next->month < 1 || next->month > 12 || next->day < 1 || next->day > 31 ||
                 next->hour > 23 || next->minute > 59)) {
      __builtin_trap();
    }
  }
  // The whole text as one schedule, as the file's value would be.
  std::string problem;
  if (!ParseJobSchedule(text, problem) && problem.empty()) __builtin_trap();
  return 0;
}
