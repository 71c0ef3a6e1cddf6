// The entry point of the X splash module: libX11 and RandR only, no GTK.
#include "gui_module.h"
#include "splash/splash_image.h"
#include "splash/splash_x11.h"

SITEBOX_GUI_MODULE(nullptr, sitebox::forms::RunX11Splash, nullptr,
                   sitebox::forms::ShowsSplashPicture)
