#include "gui_guard.h"

#include <cstdio>

#include "gui_dialogs.h"
#include "shell_texts.h"

namespace sitebox::forms {

void ReportHandlerError(const std::string& message) {
  // Also on standard error, for whoever started the product from a shell,
  // and for the time after the end was asked for, when no box shows.
  std::fprintf(stderr, "sitebox: %s\n", message.c_str());
  try {
    MsgBox(message, MB_ICONERROR);
  } catch (...) {
    // Nothing is left to report with.
  }
}

}  // namespace sitebox::forms
