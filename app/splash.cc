// The splash mode: the start-up picture in a process of its own, so that it
// keeps painting while the launcher is busy starting the servers. It never
// ends by itself; the launcher ends it.
#include <string>

#include "KelClass.h"
#include "config_text.h"
#include "modes.h"

#ifdef SITEBOX_HAVE_FORMS
#include <gtk/gtk.h>

#include "Dialogs.h"
#include "SplashForm.h"
#endif

namespace sitebox::app {

void RunSplash(const std::string& configFile) {
  if (!IsFlagOn(TKel::ReadIniString(configFile, std::string(kIniSection), "showsplash"))) return;
#ifdef SITEBOX_HAVE_FORMS
  if (!forms::DisplayAvailable()) return;
  // A missing picture leaves nothing to show; the process then just ends,
  // which the launcher does not mind.
  const auto image = TKel::LoadDataResource("RES_SPLASH");
  if (!image) return;
  forms::TfrmSplash splash(*image);
  splash.Show();
  // Spin until the launcher ends this process. The session's end or a
  // closed display ends it too: GTK leaves the loop or the process then.
  gtk_main();
#else
  (void)configFile;
#endif
}

}  // namespace sitebox::app
