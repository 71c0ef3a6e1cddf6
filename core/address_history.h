// The address box of a browser window: the history of visited addresses, the
// keys that move through it, and how its text becomes an address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// The address box text with every character of code 0 to 32 removed at both
// ends; the browser decides how to read what is left.
std::string TrimAddress(std::string_view text);

// Newest first, at most kMaxEntries, no two equal (letter case counts). Held
// in memory for the life of one window only.
class AddressHistory {
 public:
  static constexpr std::size_t kMaxEntries = 24;

  const std::vector<std::string>& Entries() const { return entries_; }
  std::size_t Count() const { return entries_.size(); }
  // -1 when no entry is selected.
  int Selected() const { return selected_; }
  void Select(int index);

  // A page's address arrived with its title. An empty (after trimming)
  // address changes nothing and returns false. A known address keeps its place
  // and is selected; a new one goes first, the oldest falls off past 24, and
  // the first entry is selected. Returns true when the selection changed the
  // box's text, which is then Entries()[Selected()].
  bool AddVisited(std::string_view locationUrl);

  // The user emptied the box: nothing is selected any more.
  void TextChanged(std::string_view text);

 private:
  std::vector<std::string> entries_;
  int selected_ = -1;
};

// Keys the address box acts on itself.
enum class AddressKey { kUp, kLeft, kDown, kRight, kEnter, kOther };

enum class AddressKeyAction {
  kPassOn,    // the box handles the key as usual
  kSelected,  // the selection moved; the box's text is the selected entry
  kGo,        // go to the address box
};

// The three tests of the address box's key handler, in order, on one key: Up
// and Left move up when an entry is above, Down and Right move down when one
// is below (from no selection to the first entry), Enter goes. Moving the
// selection never navigates.
AddressKeyAction ApplyAddressKey(AddressHistory& history, AddressKey key);

}  // namespace sitebox
