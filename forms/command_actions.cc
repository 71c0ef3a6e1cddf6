/*
 * Pairs a group of GSimpleActions with a map from action name to the function to run. An
 * activation from a button, a key or the group ends in OnActivate, which looks the function up by
 * name at that moment, so SetCommand can swap it without touching the action or its widgets.
 */
#include "command_actions.h"

#include <utility>

#include "gui_guard.h"

namespace sitebox::forms {

CommandActions::CommandActions() : group_(g_simple_action_group_new()) {}

// The group is reference-counted and can outlive this object, for instance while a widget still
// has it inserted. Its actions must by then have lost the handler that carries this pointer.
CommandActions::~CommandActions() {
  gchar** names = g_action_group_list_actions(G_ACTION_GROUP(group_));
  for (gchar** n = names; *n != nullptr; ++n) {
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group_), *n);
    g_signal_handlers_disconnect_by_data(action, this);
  }
  g_strfreev(names);
  g_object_unref(group_);
}

void CommandActions::Add(std::string_view name, std::function<void()> command) {
  const std::string key(name);
  GSimpleAction* action = g_simple_action_new(key.c_str(), nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(Guard<OnActivate>), this);
  g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
  // The group holds its own reference now.
  g_object_unref(action);
  commands_[key] = std::move(command);
}

void CommandActions::SetCommand(std::string_view name, std::function<void()> command) {
  commands_[std::string(name)] = std::move(command);
}

void CommandActions::SetEnabled(std::string_view name, bool enabled) {
  GAction* a = g_action_map_lookup_action(G_ACTION_MAP(group_), std::string(name).c_str());
  if (a != nullptr) g_simple_action_set_enabled(G_SIMPLE_ACTION(a), enabled);
}

bool CommandActions::Enabled(std::string_view name) const {
  return g_action_group_get_action_enabled(G_ACTION_GROUP(group_), std::string(name).c_str());
}

void CommandActions::Remove(std::string_view name) {
  const std::string key(name);
  GAction* a = g_action_map_lookup_action(G_ACTION_MAP(group_), key.c_str());
  if (a != nullptr) g_signal_handlers_disconnect_by_data(a, this);
  // The function stays in commands_ until an Add or SetCommand under the same name replaces it.
  g_action_map_remove_action(G_ACTION_MAP(group_), key.c_str());
}

bool CommandActions::Activate(std::string_view name) {
  const std::string key(name);
  if (!g_action_group_has_action(G_ACTION_GROUP(group_), key.c_str()) ||
      !g_action_group_get_action_enabled(G_ACTION_GROUP(group_), key.c_str())) {
    return false;
  }
  g_action_group_activate_action(G_ACTION_GROUP(group_), key.c_str(), nullptr);
  return true;
}

void CommandActions::AttachButton(GtkToolButton* button, std::string_view name) {
  GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group_), std::string(name).c_str());
  // The action must be added before its button is attached; with an unknown name the button is
  // left unconnected.
  if (action == nullptr) return;
  // SYNC_CREATE copies the state at once, so a button attached to a disabled action starts greyed
  // out.
  g_object_bind_property(action, "enabled", button, "sensitive", G_BINDING_SYNC_CREATE);
  // The button goes with its window before the window's actions do.
  g_signal_connect_swapped(button, "clicked",
                           G_CALLBACK(Guard<[](GAction* a) { g_action_activate(a, nullptr); }>),
                           action);
}

void CommandActions::OnActivate(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<CommandActions*>(data);
  auto it = self->commands_.find(std::string_view(g_action_get_name(G_ACTION(action))));
  // An action added without a command has an empty function here, and calling that would throw.
  if (it != self->commands_.end() && it->second) it->second();
}

}  // namespace sitebox::forms
