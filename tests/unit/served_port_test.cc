#include "served_port.h"

#include <gtest/gtest.h>

#include <set>

namespace sitebox {
namespace {

TEST(ServedPort, TheLastPortServedComesFirstWhileConfigIniKeepsItsPort) {
  // Ports 8765 and 9000 are taken; everything else is free.
  const std::set<int> taken{8765, 9000};
  const auto firstFree = [&](int from) {
    for (int p = from; p <= 65535; ++p) {
      if (!taken.count(p)) return p;
    }
    return -1;
  };
  const struct {
    const char* what;
    int configured;
    std::optional<ServedPort> last;
    int expected;
  } cases[] = {
      {"nothing remembered, configured port free", 8080, std::nullopt, 8080},
      {"nothing remembered, configured port taken", 8765, std::nullopt, 8766},
      {"remembered port free", 8765, ServedPort{8765, 8770}, 8770},
      {"remembered port kept even when the configured one is free again", 8080,
       ServedPort{8080, 8081}, 8081},
      {"remembered port taken: search from the configured one", 8765, ServedPort{8765, 9000}, 8766},
      {"Config.ini names another port now", 8080, ServedPort{8765, 8770}, 8080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseServedPort(c.configured, c.last, firstFree), c.expected) << c.what;
  }
}

TEST(ServedPort, FileTextRoundTripsAndRefusesWhatItDidNotWrite) {
  const std::optional<ServedPort> back = ParseServedPort(ServedPortText({8765, 8767}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->configured, 8765);
  EXPECT_EQ(back->served, 8767);
  for (const char* bad :
       {"", "[Address]\nconfigured=8765\n", "[Address]\nconfigured=8765\nserved=x\n",
        "[Address]\nconfigured=8765\nserved=0\n", "[Address]\nconfigured=8765\nserved=70000\n",
        "[Other]\nconfigured=8765\nserved=8767\n"}) {
    EXPECT_FALSE(ParseServedPort(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sitebox
