// What the programs that drive the windows in their own process share (the
// window tests and the benchmark windows): the main loop run until something
// holds, the reach into dialogs that run their own loops, and the Brand.ini
// that every start of the launcher writes. No test framework here, so the
// benchmark programs can include it too.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "config_text.h"

namespace sitebox::window_support {

// Runs the main loop until `done` holds or `seconds` pass; true when it held.
// (test_support.h's WaitFor polls without a main loop.)
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return done();
}

// Runs the main loop until nothing is pending: everything a call has set off
// in this process has been handled, so a check that something did NOT happen
// means what it says.
inline void PumpPending() {
  PumpUntil([] { return !g_main_context_pending(nullptr); });
}

// Runs the main loop for this long, whatever happens meanwhile.
inline void PumpFor(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  PumpUntil([&] { return std::chrono::steady_clock::now() >= end; },
            static_cast<int>(time.count() / 1000 + 1));
}

// A widget below `root` by its name.
inline GtkWidget* Named(GtkWidget* root, const std::string& name) {
  if (name == gtk_widget_get_name(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = Named(GTK_WIDGET(l->data), name);
  }
  g_list_free(children);
  return found;
}

// Runs `act` once on the mapped top-level window with this title, as soon
// as one shows; modal dialogs run their own loops, so this is how a program
// reaches them.
inline void OnWindow(const std::string& title, std::function<void(GtkWidget*)> act) {
  struct Job {
    std::string title;
    std::function<void(GtkWidget*)> act;
  };
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l != nullptr; l = l->next) {
          const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
          if (t != nullptr && job->title == t && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
            found = GTK_WIDGET(l->data);
          }
        }
        g_list_free(windows);
        if (found == nullptr) return G_SOURCE_CONTINUE;
        job->act(found);
        delete job;
        return G_SOURCE_REMOVE;
      },
      new Job{title, std::move(act)});
}

// Brand.ini as every start of the launcher writes it: the defaults.
inline void WriteDefaultBrandIni(const std::string& file) {
  std::ofstream ini(file);
  ini << "[INI]\n";
  for (const auto& [key, value] : BrandDefaults()) ini << key << "=" << value << "\n";
}

}  // namespace sitebox::window_support
