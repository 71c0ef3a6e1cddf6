// When a left click on the tray icon reaches its handler.
//
// The handler toggles the main window, so the two clicks of a double click
// must reach it once: after a click that reached it, further clicks are held
// back for the double-click time + 55 ms and only bring the window forward.
// The clock is a 32-bit millisecond counter that wraps after about 49.7 days;
// the filter counts the wraps it sees, so a deadline set just before a wrap
// neither lets the second click of a double click through nor blocks clicks
// for the next 49 days.
#pragma once

#include <cstdint>

namespace sitebox {

class TrayClickFilter {
 public:
  static constexpr std::uint32_t kExtraMs = 55;

  explicit TrayClickFilter(std::uint32_t nowTick) : reference_(nowTick) {}

  // Every event the icon receives passes the current tick here first.
  void Observe(std::uint32_t nowTick);

  enum class Action { kCallHandler, kBringForward };
  // A left button release at nowTick with the desktop's double-click time.
  Action LeftClick(std::uint32_t nowTick, std::uint32_t doubleClickMs);

 private:
  std::uint64_t Extended(std::uint32_t nowTick) const { return (wraps_ << 32) | nowTick; }
  std::uint32_t reference_;
  std::uint64_t wraps_ = 0;
  std::uint64_t deadline_ = 0;
};

}  // namespace sitebox
