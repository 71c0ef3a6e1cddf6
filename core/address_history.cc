/*
 * Remembers visited addresses and turns key presses into moves of the selected index. Entries get
 * in only through AddVisited, which trims first, so a stored one is never empty. Each method that
 * sets the index leaves it at -1 or inside the list, so a caller may index Entries() once it is
 * not -1.
 */
#include "address_history.h"

#include <algorithm>

namespace sitebox {

std::string TrimAddress(std::string_view text) {
  // Without the cast, UTF-8 bytes from 128 up would be negative where char is signed, and would be
  // stripped as blanks.
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

void AddressHistory::Select(int index) {
  selected_ = (index >= 0 && static_cast<std::size_t>(index) < entries_.size()) ? index : -1;
}

bool AddressHistory::AddVisited(std::string_view locationUrl) {
  const std::string url = TrimAddress(locationUrl);
  if (url.empty()) return false;
  auto found = std::find(entries_.begin(), entries_.end(), url);
  if (found != entries_.end()) {
    selected_ = static_cast<int>(found - entries_.begin());
    return true;
  }
  entries_.insert(entries_.begin(), url);
  if (entries_.size() > kMaxEntries) entries_.pop_back();
  selected_ = 0;
  return true;
}

void AddressHistory::TextChanged(std::string_view text) {
  if (text.empty()) selected_ = -1;
}

AddressKeyAction ApplyAddressKey(AddressHistory& history, AddressKey key) {
  const int count = static_cast<int>(history.Count());
  const int sel = history.Selected();
  if (key == AddressKey::kUp || key == AddressKey::kLeft) {
    if (sel > 0) {
      history.Select(sel - 1);
      return AddressKeyAction::kSelected;
    }
    return AddressKeyAction::kPassOn;
  }
  if (key == AddressKey::kDown || key == AddressKey::kRight) {
    // With nothing selected sel is -1: one entry gives -1 < 0 and selects index 0, while an empty
    // list gives -1 < -1 and passes the key on.
    if (sel < count - 1) {
      history.Select(sel + 1);
      return AddressKeyAction::kSelected;
    }
    return AddressKeyAction::kPassOn;
  }
  if (key == AddressKey::kEnter) return AddressKeyAction::kGo;
  return AddressKeyAction::kPassOn;
}

}  // namespace sitebox
