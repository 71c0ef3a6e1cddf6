// The Rebrand button's command: the Rebrand dialog, then the rebranded
// product written into the chosen folder, which opens at the end.
#pragma once

#include <string>

#include "server_stack.h"

namespace sitebox::forms {

class TBrowserWindow;

// Shows the dialog filled from Brand.ini and, after Go!, saves the values
// there and builds the product. The copying runs on a worker thread while
// this thread keeps the windows painted, shows the busy cursor and the
// progress in `window`'s status bar, and takes no other command: the band of
// `window` holds the input grab meanwhile.
void BuildRebrandedProduct(TBrowserWindow& window, const ServerStack& stack);

// Tests build from a program folder of their own: `exeFile` stands for the
// running executable and its folder for the program folder.
void SetRebrandProgramForTesting(const std::string& exeFile);

}  // namespace sitebox::forms
