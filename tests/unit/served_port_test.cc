/*
 * Checks how a start picks its web port, what it records for the next start and how that record is
 * kept as text. ChooseServedPort turns the configured port and the last record into a port,
 * NextServedPort builds the new record from the port in use, and ServedPortText and
 * ParseServedPort carry it to text and back. A record counts only while its configured port equals
 * the one now in Config.ini. Port availability is simulated, so no sockets are opened.
 */
#include "served_port.h"

#include <gtest/gtest.h>

#include <set>

namespace sitebox {
namespace {

TEST(ServedPort, TheLastPortServedComesFirstWhileConfigIniKeepsItsPort) {
  // Ports 8765 and 9000 are taken; everything else is free.
  const std::set<int> taken{8765, 9000};
  // Gives back `from` itself when it is free, so one callback can both test a single port and
  // search upwards; -1 means nothing is free up to 65535.
  const auto firstFree = [&](int from) {
    for (int p = from; p <= 65535; ++p) {
      if (!taken.count(p)) return p;
    }
    return -1;
  };
  // With {8765, 8770, 9000}, home 9000 is taken, so 8770 wins although a search from 8765 would
  // stop at 8766.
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
      // The home port, where the site's stored addresses lead, comes first.
      {"home port free again", 8765, ServedPort{8765, 8770, 8766}, 8766},
      {"home port taken: the last port served", 8765, ServedPort{8765, 8770, 9000}, 8770},
      {"home and last port taken", 8765, ServedPort{8765, 9000, 9000}, 8766},
      {"Config.ini names another port: home is forgotten", 8080, ServedPort{8765, 8770, 8766},
       8080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseServedPort(c.configured, c.last, firstFree), c.expected) << c.what;
  }
}

TEST(ServedPort, TheHomePortStaysUntilConfigIniNamesAnotherPort) {
  // Records read configured, served, home. In the second row the start gets 8766 but home stays
  // 8765, which lets a later start return there.
  const struct {
    const char* what;
    int configured;
    std::optional<ServedPort> last;
    int port;
    int home;
  } cases[] = {
      {"first start", 8765, std::nullopt, 8766, 8766},
      {"served elsewhere: home stays", 8765, ServedPort{8765, 8765, 8765}, 8766, 8765},
      {"back home", 8765, ServedPort{8765, 8766, 8765}, 8765, 8765},
      {"Config.ini changed: this start's port is home", 8080, ServedPort{8765, 8766, 8765}, 8081,
       8081},
  };
  for (const auto& c : cases) {
    const ServedPort next = NextServedPort(c.configured, c.last, c.port);
    EXPECT_EQ(next.configured, c.configured) << c.what;
    EXPECT_EQ(next.served, c.port) << c.what;
    EXPECT_EQ(next.home, c.home) << c.what;
  }
}

TEST(ServedPort, FileTextRoundTripsAndRefusesWhatItDidNotWrite) {
  const std::optional<ServedPort> back = ParseServedPort(ServedPortText({8765, 8767, 8765}));
  // Stops the test here, as the lines below dereference the optional.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->configured, 8765);
  EXPECT_EQ(back->served, 8767);
  EXPECT_EQ(back->home, 8765);
  // A file from before the home port was kept: the port it served on is the
  // one the site stored; a spoiled home port counts as none.
  for (const char* old : {"[Address]\nconfigured=8765\nserved=8767\n",
                          "[Address]\nconfigured=8765\nserved=8767\nhome=x\n"}) {
    const std::optional<ServedPort> read = ParseServedPort(old);
    ASSERT_TRUE(read.has_value()) << old;
    EXPECT_EQ(read->home, 8767) << old;
  }
  // Unlike home, the served port has no fallback: missing, not a number or outside 1 to 65535, it
  // voids the whole record.
  for (const char* bad :
       {"", "[Address]\nconfigured=8765\n", "[Address]\nconfigured=8765\nserved=x\n",
        "[Address]\nconfigured=8765\nserved=0\n", "[Address]\nconfigured=8765\nserved=70000\n",
        "[Other]\nconfigured=8765\nserved=8767\n"}) {
    EXPECT_FALSE(ParseServedPort(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sitebox
