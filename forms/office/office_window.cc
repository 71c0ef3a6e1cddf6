#include "office/office_window.h"

#include <cstdio>

#include "KelClass.h"
#include "browser/MainForm.h"
#include "config_text.h"
#include "gui_dialogs.h"
#include "gui_services.h"
#include "office/OfficeChoiceForm.h"
#include "office/OfficePairForm.h"
#include "office/device_secret.h"
#include "office/office_site.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// Pairs through the dialog and keeps what it gave: the pin in its plain
// file, the key in the secret store (or its 0600 file where none runs).
// nullopt when the user cancelled.
std::optional<PairResult> PairAndKeep(const std::string& title, const std::string& appid,
                                      const std::string& dataDir, GtkWindow* parent,
                                      const std::string& notice) {
  for (;;) {
    std::optional<PairResult> result;
    {
      TfrmOfficePair dialog(title, appid, parent, notice);
      result = dialog.ShowModal();
    }
    if (!result) return std::nullopt;
    try {
      SaveDeviceKey(dataDir, appid, OfficeAddressText(result->pairing.address), result->key);
      SaveOfficePairing(dataDir, result->pairing);
      return result;
    } catch (const std::exception& e) {
      // Paired but not kept: the next start would not know the server. The
      // user hears why and pairs again once it is mended.
      std::fprintf(stderr, "sitebox: %s\n", e.what());
      MsgBox(e.what(), MB_ICONERROR);
    }
  }
}

}  // namespace

int AskOfficeRole(const std::string& title) {
  if (!DisplayAvailable()) return 0;
  TfrmOfficeChoice choice(title);
  const std::optional<OfficeRole> answer = choice.ShowModal();
  if (!answer) return 0;
  return *answer == OfficeRole::kServe ? 1 : 2;
}

void RunOfficeClient(ServerStack& stack, const std::optional<StartResult>& early) {
  // A start-up that ended early (an error) is shown as the main window
  // shows it.
  if (early || !DisplayAvailable()) {
    RunMainWindow(stack, early);
    return;
  }
  std::string why;
  const std::string dataDir = TKel::GetUserDataDir(why);
  if (dataDir.empty()) {
    RunMainWindow(stack, StartResult{StartOutcome::kError, why});
    return;
  }
  const std::string appid = TKel::GetProductId();
  const std::string title = stack.AppTitle.empty() ? std::string(kBuiltinTitle) : stack.AppTitle;
  SetAppTitle(title);
  std::optional<OfficePairing> pairing = LoadOfficePairing(dataDir);
  std::optional<std::string> key;
  if (pairing) key = LoadDeviceKey(dataDir, appid, OfficeAddressText(pairing->address));
  if (!pairing || !key) {
    std::optional<PairResult> paired = PairAndKeep(title, appid, dataDir, nullptr, {});
    if (!paired) {
      Trace("office-pair-cancelled");
      stack.StopStack();
      return;
    }
    pairing = paired->pairing;
    key = paired->key;
  }
  Trace("office-client", OfficeAddressText(pairing->address) + " " + pairing->fingerprint);
  // The site outlives every view: the main window closes them all before
  // this returns.
  OfficeSite site;
  site.pairing = *pairing;
  bool pairing_now = false;
  site.pairAgain = [&] {
    // A removed device may meet its refusal in several views at once; it
    // pairs once.
    if (pairing_now) return;
    pairing_now = true;
    std::optional<PairResult> again = PairAndKeep(title, appid, dataDir, MainWindow(),
                                                  std::string(office_text::kPairAgainNeeded));
    pairing_now = false;
    if (!again) return;
    site.pairing = again->pairing;
    key = again->key;
    stack.SiteUrl = OfficeUrl(again->pairing.address, "");
    PlaceDeviceCookie(again->pairing, again->key);
    if (TBrowserWindow* main = TBrowserWindow::ForWindow(MainWindow())) main->btnHomeClick();
  };
  site.appid = appid;
  site.moved = [&](const OfficeAddress& address) {
    site.pairing.address = address;
    stack.SiteUrl = OfficeUrl(address, "");
    try {
      // The key stays the same; it is filed under the new address.
      SaveDeviceKey(dataDir, appid, OfficeAddressText(address), *key);
      SaveOfficePairing(dataDir, site.pairing);
    } catch (const std::exception& e) {
      // This run goes on at the new address; the next start looks again.
      std::fprintf(stderr, "sitebox: %s\n", e.what());
    }
    PlaceDeviceCookie(site.pairing, *key);
  };
  SetOfficeSite(&site);
  stack.SiteUrl = OfficeUrl(pairing->address, "");
  PlaceDeviceCookie(*pairing, *key);
  RunMainWindow(stack, std::nullopt);
  SetOfficeSite(nullptr);
}

}  // namespace sitebox::forms
