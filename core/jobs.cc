#include "jobs.h"

#include <cctype>

#include "cmdline.h"
#include "config_text.h"
#include "ini.h"

namespace sitebox {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

struct FieldRule {
  const char* what;
  int low, high;
  const std::string_view* names;  // the name of `low` first, or nullptr
  std::size_t nameCount;
};

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<int> Number(std::string_view text, const FieldRule& rule) {
  bool digits = !text.empty() && text.size() <= 4;
  for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) return std::stoi(std::string(text));
  if (rule.names == nullptr) return std::nullopt;
  const std::string lower = AsciiLower(text);
  for (std::size_t i = 0; i < rule.nameCount; ++i) {
    if (rule.names[i] == lower) return rule.low + static_cast<int>(i);
  }
  return std::nullopt;
}

// Sets the bits of one field; false with `problem` when it is not one.
template <std::size_t N>
bool ParseField(std::string_view field, const FieldRule& rule, std::bitset<N>& bits,
                bool& restricted, std::string& problem) {
  restricted = field != "*";
  for (std::string_view item : SplitOn(field, ',')) {
    int step = 1;
    std::string_view range = item;
    if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
      const std::optional<int> n = Number(item.substr(slash + 1), FieldRule{"", 0, 0, nullptr, 0});
      if (!n || *n < 1 || *n > rule.high) {
        problem = std::string("the step of the ") + rule.what + " field \"" + std::string(item) +
                  "\" is no number from 1 to " + std::to_string(rule.high);
        return false;
      }
      step = *n;
      range = item.substr(0, slash);
    }
    int from = rule.low, to = rule.high;
    if (range != "*") {
      const std::size_t dash = range.find('-');
      const std::optional<int> a = Number(range.substr(0, dash), rule);
      const std::optional<int> b =
          dash == std::string_view::npos ? a : Number(range.substr(dash + 1), rule);
      if (!a || !b || *a < rule.low || *b > rule.high || *a > *b) {
        problem = std::string("the ") + rule.what + " field's \"" + std::string(item) +
                  "\" is not within " + std::to_string(rule.low) + "-" + std::to_string(rule.high);
        return false;
      }
      from = *a;
      // "5/15" counts from 5 to the end, as cron has it.
      to = dash == std::string_view::npos && step > 1 ? rule.high : *b;
    }
    for (int v = from; v <= to; v += step) bits.set(static_cast<std::size_t>(v));
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// 0 = Sunday, for the proleptic Gregorian calendar.
int Weekday(int year, int month, int day) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

bool DayMatches(const JobSchedule& s, int year, int month, int day) {
  if (!s.months.test(static_cast<std::size_t>(month))) return false;
  const bool byDay = s.days.test(static_cast<std::size_t>(day));
  const bool byWeekday = s.weekdays.test(static_cast<std::size_t>(Weekday(year, month, day)));
  if (s.daysRestricted && s.weekdaysRestricted) return byDay || byWeekday;
  return byDay && byWeekday;
}

bool UsableJobName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

bool UsableScriptPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::string_view part : SplitOn(path, '/')) {
    if (part == "..") return false;
  }
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

std::optional<JobSchedule> ParseJobSchedule(std::string_view text, std::string& problem) {
  text = ini::TrimBlanks(text);
  const std::string lower = AsciiLower(text);
  if (lower.rfind("@every", 0) == 0) {
    const std::string_view amount = ini::TrimBlanks(std::string_view(lower).substr(6));
    std::int64_t value = 0;
    std::size_t i = 0;
    while (i < amount.size() && std::isdigit(static_cast<unsigned char>(amount[i])) &&
           value < 1000000) {
      value = value * 10 + (amount[i++] - '0');
    }
    const std::string_view unit = amount.substr(i);
    const std::int64_t scale = unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : 0;
    if (i == 0 || scale == 0 || value * scale < 1 || value * scale > 86400) {
      problem = "\"" + std::string(text) +
                "\" is no interval from 1s to 24h (\"@every\" with a number and s, m or h)";
      return std::nullopt;
    }
    JobSchedule s;
    s.everySeconds = value * scale;
    return s;
  }
  std::string fields(text);
  if (lower == "@yearly" || lower == "@annually") fields = "0 0 1 1 *";
  if (lower == "@monthly") fields = "0 0 1 * *";
  if (lower == "@weekly") fields = "0 0 * * 0";
  if (lower == "@daily" || lower == "@midnight") fields = "0 0 * * *";
  if (lower == "@hourly") fields = "0 * * * *";
  std::vector<std::string_view> parts;
  for (std::string_view p : SplitOn(fields, ' ')) {
    for (std::string_view q : SplitOn(p, '\t')) {
      if (!q.empty()) parts.push_back(q);
    }
  }
  if (parts.size() != 5) {
    problem = "\"" + std::string(text) +
              "\" has not the five fields of a schedule (minute hour day month weekday)";
    return std::nullopt;
  }
  JobSchedule s;
  bool unused = false;
  const bool ok =
      ParseField(parts[0], {"minute", 0, 59, nullptr, 0}, s.minutes, unused, problem) &&
      ParseField(parts[1], {"hour", 0, 23, nullptr, 0}, s.hours, unused, problem) &&
      ParseField(parts[2], {"day", 1, 31, nullptr, 0}, s.days, s.daysRestricted, problem) &&
      ParseField(parts[3], {"month", 1, 12, kMonthNames.data(), kMonthNames.size()}, s.months,
                 unused, problem);
  if (!ok) return std::nullopt;
  // Sunday is 0 or 7.
  std::bitset<8> weekdays;
  if (!ParseField(parts[4], {"weekday", 0, 7, kDayNames.data(), kDayNames.size()}, weekdays,
                  s.weekdaysRestricted, problem)) {
    return std::nullopt;
  }
  for (std::size_t d = 0; d < 7; ++d) s.weekdays[d] = weekdays[d];
  if (weekdays[7]) s.weekdays.set(0);
  return s;
}

std::optional<CivilMinute> NextCronMinute(const JobSchedule& s, const CivilMinute& after) {
  if (s.everySeconds > 0) return std::nullopt;
  CivilMinute t = after;
  // The minute after `after`, carried into the hour, the day and on.
  bool sameDay = true;
  int fromHour = t.hour, fromMinute = t.minute + 1;
  for (int days = 0; days < 8 * 366; ++days) {
    if (DayMatches(s, t.year, t.month, t.day)) {
      for (int h = sameDay ? fromHour : 0; h < 24; ++h) {
        if (!s.hours.test(static_cast<std::size_t>(h))) continue;
        const int m0 = sameDay && h == fromHour ? fromMinute : 0;
        for (int m = m0; m < 60; ++m) {
          if (s.minutes.test(static_cast<std::size_t>(m)))
            return CivilMinute{t.year, t.month, t.day, h, m};
        }
      }
    }
    sameDay = false;
    if (++t.day > DaysInMonth(t.year, t.month)) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
  return std::nullopt;
}

JobsFile ParseJobsFile(std::string_view text) {
  JobsFile out;
  for (const std::string& name : ini::Sections(text)) {
    const auto value = [&](std::string_view key) {
      return ini::Read(text, name, key).value_or("");
    };
    const std::string where = "Job [" + name + "]: ";
    if (!UsableJobName(name)) {
      out.problems.push_back(where +
                             "its name may hold only letters, digits, '-', '_' and '.', at most "
                             "64 of them; it is left out.");
      continue;
    }
    JobSpec job;
    job.name = name;
    job.scheduleText = value("schedule");
    std::string problem;
    const std::optional<JobSchedule> schedule = ParseJobSchedule(job.scheduleText, problem);
    if (!schedule) {
      out.problems.push_back(where + "its schedule " + problem + "; it is left out.");
      continue;
    }
    job.schedule = *schedule;
    job.script = value("script");
    if (!UsableScriptPath(job.script)) {
      out.problems.push_back(where + "its script \"" + job.script +
                             "\" is no path below the site's folder; it is left out.");
      continue;
    }
    job.args = SplitCommandLine(value("args"));
    job.catchUp = IsFlagOn(value("catchup")) && !value("catchup").empty();
    out.jobs.push_back(std::move(job));
  }
  return out;
}

}  // namespace sitebox
