// The entry point of the splash module: GTK only.
#include <gtk/gtk.h>

#include "gui_dialogs.h"
#include "gui_module.h"
#include "gui_services.h"
#include "splash/SplashForm.h"
#include "splash/splash_image.h"

namespace sitebox::forms {
namespace {

bool RunSplash(const std::string& imageBytes) {
  if (!DisplayAvailable()) return false;
  TfrmSplash splash(imageBytes);
  splash.Show();
  // Spin until the launcher ends this process. The session's end or a
  // closed display ends it too: GTK leaves the loop or the process then.
  gtk_main();
  return true;
}

}  // namespace
}  // namespace sitebox::forms

SITEBOX_GUI_MODULE(sitebox::forms::ShowErrorBox, sitebox::forms::RunSplash, nullptr,
                   sitebox::forms::ShowsSplashPicture)
