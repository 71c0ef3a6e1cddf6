// The last word of a process on an error that no role handled.
#include <cstdio>
#include <string>

#include "modes.h"

#ifdef SITEBOX_HAVE_FORMS
#include "Dialogs.h"
#include "shell_texts.h"
#endif

namespace sitebox::app {

void ReportUnhandledError(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
#ifdef SITEBOX_HAVE_FORMS
  // Where there is a display the user sees it in the product's error box too.
  if (forms::DisplayAvailable()) forms::MsgBox(message, MB_ICONERROR);
#endif
}

}  // namespace sitebox::app
