// The browser windows' commands: the names of their actions and the keys
// that activate them. Each window keeps its actions in a CommandActions
// group inserted under kWindowActionPrefix; its toolbar buttons are attached
// to them, its key handler looks them up here, and Ctrl with the mouse wheel
// runs the zoom actions.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string_view>

namespace sitebox::forms {

// The prefix under which widgets inside a window reach its actions
// ("win.back").
inline constexpr const char* kWindowActionPrefix = "win";

namespace window_action {
// Every browser window.
inline constexpr std::string_view kBack = "back";
inline constexpr std::string_view kForward = "forward";
inline constexpr std::string_view kRefresh = "refresh";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kHome = "home";
inline constexpr std::string_view kGo = "go";
inline constexpr std::string_view kFind = "find";
// F3 opens the find bar when it is closed, else finds the next (previous)
// match.
inline constexpr std::string_view kFindNext = "find-next";
inline constexpr std::string_view kFindPrevious = "find-previous";
inline constexpr std::string_view kPrint = "print";
inline constexpr std::string_view kZoomIn = "zoom-in";
inline constexpr std::string_view kZoomOut = "zoom-out";
inline constexpr std::string_view kZoomReset = "zoom-reset";
// The main window's own buttons.
inline constexpr std::string_view kFavorites = "favorites";
inline constexpr std::string_view kRebrand = "rebrand";
inline constexpr std::string_view kOffice = "office";
}  // namespace window_action

// Which modifiers a key of the table takes. Of the modifiers only Ctrl,
// Shift and Alt count.
enum class KeyModifiers {
  kAny,    // whatever is held
  kNone,   // none of the three
  kShift,  // Shift alone
  kCtrl,   // Ctrl without Alt, with or without Shift; the letter in either case
};

struct CommandKey {
  guint keyval;  // lower case for letters
  KeyModifiers modifiers;
  std::string_view action;
};

// The window's keys, wherever the focus is; the address box and the find
// bar keep their own Enter, Escape and arrows.
std::span<const CommandKey> CommandKeys();
// The action that a key press with `state` activates, or "" for none.
std::string_view ActionForKey(guint keyval, guint state);

}  // namespace sitebox::forms
