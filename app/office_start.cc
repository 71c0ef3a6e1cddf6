#include "office_start.h"

#include <cstdio>

#include "KelClass.h"
#include "config_text.h"
#include "ini.h"
#include "office_client_store.h"
#include "office_protocol.h"
#include "trace.h"

namespace sitebox::app {

namespace {

std::string BuiltinConfig(std::string_view key) {
  const std::optional<std::string> config = TKel::LoadDataResource("res_Config_ini");
  const std::string text = config ? *config : std::string(kBuiltinConfigIni);
  return ini::Read(text, kIniSection, key).value_or("");
}

}  // namespace

OfficeRole OfficeRoleOfThisPc() {
  const std::string fixed = BuiltinConfig(kOfficeRoleKey);
  const std::string ip = BuiltinConfig("ip");
  // The user's folder is only looked at where the answer counts, so that a
  // product that serves itself alone creates nothing there.
  OfficeRole stored = OfficeRole::kAsk;
  if (ChooseOfficeRole(fixed, ip, "") == OfficeRole::kAsk) {
    std::string why;
    const std::string dir = TKel::GetUserDataDir(why);
    if (!dir.empty()) stored = LoadOfficeChoice(dir);
  }
  const std::string_view storedText = stored == OfficeRole::kServe    ? kOfficeServe
                                      : stored == OfficeRole::kClient ? kOfficeClient
                                                                      : std::string_view();
  return ChooseOfficeRole(fixed, ip, storedText);
}

namespace {

// Asks the first start's question through the windows module and keeps the
// answer; kServe or kClient, or kAlone when the question was closed.
OfficeRole AskAndKeepOfficeRole(const forms::GuiModule& gui) {
  std::string title = BuiltinConfig("title");
  if (title.empty()) title = std::string(kBuiltinTitle);
  const int answer = gui.askOfficeRole != nullptr ? gui.askOfficeRole(title) : 0;
  if (answer == 0) return OfficeRole::kAlone;
  const OfficeRole role = answer == 1 ? OfficeRole::kServe : OfficeRole::kClient;
  std::string why;
  const std::string dir = TKel::GetUserDataDir(why);
  try {
    if (dir.empty()) throw std::runtime_error(why);
    SaveOfficeChoice(dir, role);
  } catch (const std::exception& e) {
    // The answer counts for this start all the same; the next one asks
    // again.
    std::fprintf(stderr, "sitebox: the answer is not kept: %s\n", e.what());
  }
  Trace("office-role", role == OfficeRole::kServe ? "server" : "client");
  return role;
}

// The client's run: the lock and the run's configuration files, no splash
// and no server, then the module's client window path.
void RunOfficeClientStart(ServerStack& stack, const forms::GuiModule& gui) {
  stack.StartsNoServers = true;
  const std::optional<StartResult> early = stack.LaunchServers(false);
  if (early && early->outcome == StartOutcome::kSecondInstance) return;
  Trace("office-client-start");
  gui.runOfficeClient(stack, early);
}

}  // namespace

bool RunOfficeStart(ServerStack& stack, bool windows,
                    const std::function<const forms::GuiModule*(std::string& error)>& awaitGui,
                    const std::function<void()>& applyGraphics) {
  const OfficeRole role = OfficeRoleOfThisPc();
  if (!windows) {
    // Without windows there is nobody to ask, and a client would have
    // nothing to show: a product fixed as one starts nothing.
    if (role != OfficeRole::kClient) return false;
    std::fprintf(stderr,
                 "sitebox: a client of another PC's site needs its window; nothing started\n");
    return true;
  }
  if (role != OfficeRole::kAsk && role != OfficeRole::kClient) return false;
  std::string loadError;
  const forms::GuiModule* gui = awaitGui(loadError);
  if (gui == nullptr) {
    std::fprintf(stderr, "sitebox: cannot load the windows: %s\n", loadError.c_str());
    return true;
  }
  applyGraphics();
  const OfficeRole chosen = role == OfficeRole::kAsk ? AskAndKeepOfficeRole(*gui) : role;
  if (chosen == OfficeRole::kServe) return false;
  if (chosen == OfficeRole::kClient) RunOfficeClientStart(stack, *gui);
  return true;
}

}  // namespace sitebox::app
