// The down-size worker: started by the launcher's tray command with the
// user's choice, it waits until no other process of this executable runs,
// deletes the chosen components from the program folder, and starts the
// launcher again. Whatever cannot be deleted stays, and the user is told what
// (in the error box where there is a display), so that nobody ships a
// product that still carries a component believed gone.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "downsize.h"
#include "downsize_worker.h"
#include "modes.h"

namespace sitebox::app {

namespace {

// The pause between looks at the process list while the launcher shuts down
// (its servers first, which may take seconds), and the settling pause
// before the first deletion: short enough not to be noticed, long enough not
// to spin.
constexpr std::chrono::milliseconds kPoll{60};

}  // namespace

void RunDownSize(const std::vector<std::string>& args) {
  const std::string exe = TKel::GetExeFile();
  // The launcher and its splash, and any copy started meanwhile, must be gone
  // before a file is touched: their servers hold the files we delete. There
  // is no time limit; the launcher's shut-down ends its servers first.
  while (TKel::FindProcessesByPath(exe).size() >= 2) std::this_thread::sleep_for(kPoll);
  std::this_thread::sleep_for(kPoll);

  const std::vector<std::string> stayed =
      DeleteDownSizeComponents(TKel::GetExeDir(), DownSizeRequests(args));

  // The product comes back first; the box then waits for its click without
  // holding the user's site back.
  TKel::RunProcess(exe, "", SW_SHOWNORMAL);
  if (!stayed.empty()) ReportUnhandledError(DownSizeLeftoverMessage(stayed));
}

}  // namespace sitebox::app
