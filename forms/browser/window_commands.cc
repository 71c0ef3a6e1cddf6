/*
 * Turns a key press into the name of a window action by scanning a fixed table. ActionForKey
 * reduces the event state to Ctrl, Shift and Alt, so Caps Lock or Num Lock does not disturb a
 * match, and Matches tests the result against one row after another. The first row that fits
 * decides.
 */
#include "window_commands.h"

#include <array>

namespace sitebox::forms {

namespace {

using namespace window_action;

constexpr std::array kKeys{
    // Refresh takes F5 whatever modifiers are held.
    CommandKey{GDK_KEY_F5, KeyModifiers::kAny, kRefresh},
    CommandKey{GDK_KEY_F3, KeyModifiers::kNone, kFindNext},
    CommandKey{GDK_KEY_F3, KeyModifiers::kShift, kFindPrevious},
    CommandKey{GDK_KEY_f, KeyModifiers::kCtrl, kFind},
    CommandKey{GDK_KEY_p, KeyModifiers::kCtrl, kPrint},
    // Plus is a shifted key on most layouts; "=" beside it and the keypad's
    // serve as well, and likewise for minus and 0.
    CommandKey{GDK_KEY_plus, KeyModifiers::kCtrl, kZoomIn},
    CommandKey{GDK_KEY_equal, KeyModifiers::kCtrl, kZoomIn},
    CommandKey{GDK_KEY_KP_Add, KeyModifiers::kCtrl, kZoomIn},
    CommandKey{GDK_KEY_minus, KeyModifiers::kCtrl, kZoomOut},
    CommandKey{GDK_KEY_underscore, KeyModifiers::kCtrl, kZoomOut},
    CommandKey{GDK_KEY_KP_Subtract, KeyModifiers::kCtrl, kZoomOut},
    CommandKey{GDK_KEY_0, KeyModifiers::kCtrl, kZoomReset},
    CommandKey{GDK_KEY_KP_0, KeyModifiers::kCtrl, kZoomReset},
    CommandKey{GDK_KEY_KP_Insert, KeyModifiers::kCtrl, kZoomReset},
};

bool Matches(const CommandKey& key, guint keyval, guint mods) {
  switch (key.modifiers) {
    case KeyModifiers::kAny:
      return keyval == key.keyval;
    case KeyModifiers::kNone:
      return mods == 0 && keyval == key.keyval;
    case KeyModifiers::kShift:
      // An exact comparison: Ctrl+Shift+F3 fits neither this row nor the unmodified F3 row and so
      // yields an empty name.
      return mods == GDK_SHIFT_MASK && keyval == key.keyval;
    case KeyModifiers::kCtrl:
      // Ctrl+Shift+F arrives as GDK_KEY_F and is lowered to match the GDK_KEY_f row. A Ctrl row
      // written with a capital letter could therefore never match.
      return (mods & GDK_CONTROL_MASK) != 0 && (mods & GDK_MOD1_MASK) == 0 &&
             gdk_keyval_to_lower(keyval) == key.keyval;
  }
  return false;
}

}  // namespace

std::span<const CommandKey> CommandKeys() {
  return kKeys;
}

std::string_view ActionForKey(guint keyval, guint state) {
  const guint mods = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  for (const CommandKey& key : kKeys) {
    if (Matches(key, keyval, mods)) return key.action;
  }
  return {};
}

}  // namespace sitebox::forms
