// CommandActions: a window's commands as named actions (GSimpleAction in a
// GSimpleActionGroup), the one wiring every way of giving a command goes
// through: a toolbar button is attached to its action (AttachButton), a menu
// item names it (gtk_actionable_set_action_name with the group's prefix), a
// key looks its action up in a key table, and an exported menu
// (StatusNotifier) activates it over D-Bus. An action's enabled state greys
// out the widgets that run it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace sitebox::forms {

class CommandActions {
 public:
  CommandActions();
  ~CommandActions();
  CommandActions(const CommandActions&) = delete;
  CommandActions& operator=(const CommandActions&) = delete;

  // Adds the action `name`; activating it runs `command` (what that raises
  // becomes the error box).
  void Add(std::string_view name, std::function<void()> command = {});
  // Gives the action `name` its command, or another one.
  void SetCommand(std::string_view name, std::function<void()> command);
  // Greys the action out (false) or back in.
  void SetEnabled(std::string_view name, bool enabled);
  bool Enabled(std::string_view name) const;
  // Takes the action away; widgets that name it grey out, menus made from
  // a model hide the item.
  void Remove(std::string_view name);
  // Runs the action as a click would: nothing when it is missing or greyed
  // out. True when it ran.
  bool Activate(std::string_view name);

  // `button`'s clicks run the action `name`, and the button greys out with
  // it. A tool button does not take an action name itself: it hands the name
  // to the button inside it, so that its own "clicked" would no longer run
  // the command and its own sensitivity would not follow the action.
  void AttachButton(GtkToolButton* button, std::string_view name);

  GActionGroup* Group() const { return G_ACTION_GROUP(group_); }

 private:
  static void OnActivate(GSimpleAction* action, GVariant*, gpointer self);

  GSimpleActionGroup* group_ = nullptr;
  std::map<std::string, std::function<void()>, std::less<>> commands_;
};

}  // namespace sitebox::forms
