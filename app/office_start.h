// The launcher's part in an office (core/office_client.h): which part this
// PC plays, asked at the first start where Config.ini leaves it open, and
// the client's start, which runs no server of its own.
#pragma once

#include "gui_loader.h"
#include "office_client.h"
#include "server_stack.h"

namespace sitebox::app {

// The part in force for this start: Config.ini's officerole and ip (the
// built-in Config.ini) and the answer kept in the user's data.
OfficeRole OfficeRoleOfThisPc();

// Asks the first start's question through the windows module and keeps the
// answer; kServe or kClient, or kAlone when the question was closed (the
// product then ends without starting anything).
OfficeRole AskAndKeepOfficeRole(const forms::GuiModule& gui);

// The client's start: the lock and the run's configuration files, no
// splash and no server, then the module's client window path.
void RunOfficeClientStart(ServerStack& stack, const forms::GuiModule& gui);

}  // namespace sitebox::app
