/*
 * Gates left clicks with a deadline on a tick count that Observe helps extend to 64 bits.
 */
#include "tray_click.h"

namespace sitebox {

void TrayClickFilter::Observe(std::uint32_t nowTick) {
  if (nowTick < reference_) ++wraps_;
  reference_ = nowTick;
}

TrayClickFilter::Action TrayClickFilter::LeftClick(std::uint32_t nowTick,
                                                   std::uint32_t doubleClickMs) {
  Observe(nowTick);
  const std::uint64_t now = Extended(nowTick);
  if (now >= deadline_) {
    // Only a click that passes moves the deadline; held-back ones never prolong it.
    deadline_ = now + doubleClickMs + kExtraMs;
    return Action::kCallHandler;
  }
  return Action::kBringForward;
}

}  // namespace sitebox
