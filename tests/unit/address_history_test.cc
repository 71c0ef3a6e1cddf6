/*
 * Checks how addresses are trimmed, how a list of visited ones is kept and how keys move through
 * it. Each history test starts from an empty AddressHistory and looks at the entries and the
 * selected index, where -1 means that nothing is selected. AddVisited fills the list and moves the
 * selection, Select places it by hand, and ApplyAddressKey moves it or tells the caller to pass
 * the key on.
 */
#include "address_history.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox {
namespace {

TEST(TrimAddressTest, RemovesControlCharactersAndBlanksAtBothEndsOnly) {
  // The blank between b and c stays, while bytes 1 and 31 go together with the spaces around them.
  EXPECT_EQ(TrimAddress(" \t\r\n http://a/b c \x01\x1f "), "http://a/b c");
  EXPECT_EQ(TrimAddress("\x7f"), "\x7f");  // 127 is not a blank
  EXPECT_EQ(TrimAddress("   "), "");
  // Bytes of UTF-8 sequences are above 127 and must never be taken for blanks.
  EXPECT_EQ(TrimAddress(" 主页 "), "主页");
}

TEST(AddressHistoryTest, NewAddressesGoFirstKnownOnesKeepTheirPlace) {
  AddressHistory h;
  EXPECT_FALSE(h.AddVisited("  "));
  EXPECT_EQ(h.Selected(), -1);
  h.AddVisited("http://a/");
  h.AddVisited("http://b/");
  h.AddVisited("http://c/");
  EXPECT_EQ(h.Entries(), (std::vector<std::string>{"http://c/", "http://b/", "http://a/"}));
  EXPECT_EQ(h.Selected(), 0);

  EXPECT_TRUE(h.AddVisited(" http://a/ "));  // trimmed before comparing
  EXPECT_EQ(h.Entries(), (std::vector<std::string>{"http://c/", "http://b/", "http://a/"}));
  // The known address sits at index 2, so the selection goes there and no entry moves.
  EXPECT_EQ(h.Selected(), 2);

  h.AddVisited("http://A/");  // letter case counts
  EXPECT_EQ(h.Count(), 4u);
  EXPECT_EQ(h.Entries().front(), "http://A/");

  // An empty address leaves the selection where it was.
  h.Select(3);
  EXPECT_FALSE(h.AddVisited(""));
  EXPECT_EQ(h.Selected(), 3);
}

TEST(AddressHistoryTest, HoldsAtMost24AndDropsTheOldest) {
  AddressHistory h;
  for (int i = 0; i < 30; ++i) h.AddVisited("http://h/" + std::to_string(i));
  // Visits 0 to 29 leave 29 down to 6, which is 24 entries.
  ASSERT_EQ(h.Count(), AddressHistory::kMaxEntries);
  EXPECT_EQ(h.Entries().front(), "http://h/29");
  EXPECT_EQ(h.Entries().back(), "http://h/6");
  // The oldest was dropped for good: visiting it again is a new entry.
  h.AddVisited("http://h/0");
  EXPECT_EQ(h.Entries().front(), "http://h/0");
  EXPECT_EQ(h.Count(), AddressHistory::kMaxEntries);
  // One more address in a full list pushes out 6, so 7 is now last.
  EXPECT_EQ(h.Entries().back(), "http://h/7");
}

TEST(AddressKeyTest, KeysMoveTheSelectionOrPassOn) {
  using A = AddressKeyAction;
  using K = AddressKey;
  struct Case {
    int entries;
    int selectedBefore;
    K key;
    A action;
    int selectedAfter;
  };
  // Up at the first entry and Down at the last pass on instead of wrapping. With nothing selected,
  // Down starts at 0 but Up passes on.
  const Case cases[] = {
      {3, 1, K::kUp, A::kSelected, 0},   {3, 1, K::kLeft, A::kSelected, 0},
      {3, 0, K::kUp, A::kPassOn, 0},     {3, -1, K::kUp, A::kPassOn, -1},
      {3, 1, K::kDown, A::kSelected, 2}, {3, 1, K::kRight, A::kSelected, 2},
      {3, 2, K::kDown, A::kPassOn, 2},   {3, -1, K::kDown, A::kSelected, 0},
      {0, -1, K::kDown, A::kPassOn, -1}, {3, 1, K::kEnter, A::kGo, 1},
      {3, 1, K::kOther, A::kPassOn, 1},
  };
  for (const Case& c : cases) {
    AddressHistory h;
    // Added from the highest number down, because the newest goes first: entry i ends up at index
    // i.
    for (int i = c.entries - 1; i >= 0; --i) h.AddVisited("http://e/" + std::to_string(i));
    h.Select(c.selectedBefore);
    SCOPED_TRACE(testing::Message()
                 << "key " << static_cast<int>(c.key) << " from " << c.selectedBefore);
    EXPECT_EQ(ApplyAddressKey(h, c.key), c.action);
    EXPECT_EQ(h.Selected(), c.selectedAfter);
  }
}

TEST(AddressKeyTest, ClearingTheTextLetsDownStartAtTheFirstEntryAgain) {
  AddressHistory h;
  h.AddVisited("http://b/");
  h.AddVisited("http://a/");
  h.Select(1);
  h.TextChanged("http://x");
  // Text that is not empty keeps the index, even when it matches no entry.
  EXPECT_EQ(h.Selected(), 1);
  h.TextChanged("");
  EXPECT_EQ(h.Selected(), -1);
  EXPECT_EQ(ApplyAddressKey(h, AddressKey::kDown), AddressKeyAction::kSelected);
  EXPECT_EQ(h.Selected(), 0);
}

}  // namespace
}  // namespace sitebox
