// What a later start of the product asks of the running launcher over the
// instance lock's channel (TKel::SendToInstance): to show and raise its main
// window, as a click on its tray icon does.
//
// The request may carry the desktop's start-up id (DESKTOP_STARTUP_ID) of the
// start that asked: with it the launcher ends the desktop's launch feedback
// and raises its window with the time of the user's click, which a window
// manager's focus-stealing rules respect. A request is "show", or "show "
// followed by the id: 1 to 200 printable ASCII characters without spaces.
// Anything else is no request, and the launcher ignores it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sitebox {

// The request to send; an id that does not keep the rule is left out.
std::string ShowWindowRequest(std::string_view startupId);

// The start-up id of a show request (empty when it carries none); nothing
// when `message` is not a show request.
std::optional<std::string> ParseShowWindowRequest(std::string_view message);

}  // namespace sitebox
