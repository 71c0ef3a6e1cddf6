// The launcher's part in an office (core/office_client.h): which part this
// PC plays, asked at the first start where Config.ini leaves it open, and
// the client's start, which runs no server of its own.
#pragma once

#include <functional>
#include <string>

#include "gui_loader.h"
#include "office_client.h"
#include "server_stack.h"

namespace sitebox::app {

// The part in force for this start: Config.ini's officerole and ip (the
// built-in Config.ini) and the answer kept in the user's data.
OfficeRole OfficeRoleOfThisPc();

// The launcher's office part before anything starts: a PC still to be
// asked gets the question (through the windows module, which `awaitGui`
// gives once it is loaded, or null with the loader's error), a client runs
// its whole run here (no splash, no server), and the answer is kept. True
// when the run is over (a client's run ended, the question was closed, the
// windows could not be loaded, a client in a build without windows); false
// when this PC serves: the launcher goes on. `applyGraphics` sets the
// graphics switches before the first window.
bool RunOfficeStart(ServerStack& stack, bool windows,
                    const std::function<const forms::GuiModule*(std::string& error)>& awaitGui,
                    const std::function<void()>& applyGraphics);

}  // namespace sitebox::app
