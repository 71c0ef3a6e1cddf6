// The entry point of the X splash module: libX11 and RandR only, no GTK.
#include "splash_x11.h"
#include "gui_module.h"

SITEBOX_GUI_MODULE(nullptr, sitebox::forms::RunX11Splash, nullptr)
