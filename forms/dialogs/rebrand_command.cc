#include "rebrand_command.h"

#include <atomic>
#include <thread>

#include "KelClass.h"
#include "browser/browser_window.h"
#include "dialogs/BrandForm.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "rebrand_builder.h"
#include "shell_texts.h"

namespace sitebox::forms {

namespace {

std::string g_programForTesting;

std::string ProgramFile() {
  return g_programForTesting.empty() ? TKel::GetExeFile() : g_programForTesting;
}

std::string FolderOf(const std::string& file) {
  return file.substr(0, file.rfind('/') + 1);
}

// The status bar's progress bar shows how far the build is.
void ShowBuildProgress(GtkWidget* bar, double fraction) {
  gtk_widget_show(bar);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction);
}

// Runs `work` on a worker thread. Meanwhile this thread goes on handling the
// windows' events, so they repaint, but the band (disabled while busy) holds
// the input grab, so nothing of ours takes a click or a key.
void RunWhileShowing(TBrowserWindow& window, const CopyProgress& progress,
                     const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  GtkWidget* bar = window.Progress();
  ShowBuildProgress(bar, 0);
  // The grab goes to a widget that is on screen (the band the Rebrand
  // button sits on), never to one that has no window yet.
  GtkWidget* grab = gtk_widget_get_realized(window.Band()) ? window.Band() : nullptr;
  if (grab != nullptr) gtk_grab_add(grab);
  std::thread worker([&] {
    work();
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  // The timer wakes the loop to move the bar even when no event comes.
  struct Tick {
    GtkWidget* bar;
    const CopyProgress* progress;
  } tick{bar, &progress};
  const guint timer = g_timeout_add(50,
                                    Guard<[](gpointer data) -> gboolean {
                                      auto* t = static_cast<Tick*>(data);
                                      ShowBuildProgress(t->bar, t->progress->Fraction());
                                      return G_SOURCE_CONTINUE;
                                    },
                                          G_SOURCE_CONTINUE>,
                                    &tick);
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  g_source_remove(timer);
  if (grab != nullptr) gtk_grab_remove(grab);
  gtk_widget_hide(bar);
}

}  // namespace

void SetRebrandProgramForTesting(const std::string& exeFile) {
  g_programForTesting = exeFile;
}

void BuildRebrandedProduct(TBrowserWindow& window, const ServerStack& stack) {
  const std::string exeFile = ProgramFile();
  const std::string programDir = FolderOf(exeFile);
  BrandValues values;
  try {
    values = BrandValuesFromIni([&](const std::string& key) { return stack.ReadBrand(key); });
  } catch (const std::exception& e) {
    // A Brand.ini that the product did not write; nothing was shown yet.
    ShowErrorBox(e.what());
    return;
  }
  {
    TfrmBrand dialog(programDir);
    dialog.Values = values;
    const bool go = dialog.ShowModal();
    gtk_widget_hide(dialog.Dialog());
    ProcessMessages();
    SetBusy(true, window.Band());
    if (go) {
      try {
        for (const auto& [key, value] : BrandIniEntries(dialog.Values)) {
          stack.WriteBrand(key, value);
        }
        RebrandInputs in;
        in.values = dialog.Values;
        in.exeFile = exeFile;
        in.programDir = programDir;
        in.brandFile = stack.BrandFile;
        in.workDir = TKel::GetWorkDir();
        in.documentsDir = TKel::GetDocumentsDir();
        CopyProgress progress;
        std::string output, error;
        RunWhileShowing(window, progress, [&] {
          try {
            output = BuildRebrandedFolder(in, progress);
          } catch (const std::exception& e) {
            error = e.what();
          }
        });
        if (!error.empty()) throw Exception(error);
        // No file manager on the desktop: nothing opens, nothing fails.
        TKel::ShellOpen(output, SW_SHOW);
      } catch (const std::exception& e) {
        MsgBox(e.what(), MB_ICONERROR);
      }
    }
    SetBusy(false, window.Band());
  }
  ProcessMessages();
}

}  // namespace sitebox::forms
