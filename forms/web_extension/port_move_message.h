// What the window and its web-process extension say to each other about the
// site's home port (core/port_move.h): the extension's start-up data and the
// message that updates it carry the same value.
#pragma once

namespace sitebox::forms {

// The home port, the port served and the product's own host names.
inline constexpr char kPortMoveType[] = "(iias)";
inline constexpr char kPortMoveMessage[] = "sitebox-port-move";
// The name of the extension's file in the folder WebKit loads it from.
inline constexpr char kPortMoveExtensionFile[] = "sitebox-port-move.so";
// The resource of the executable that carries it.
inline constexpr char kPortMoveExtensionResource[] = "RES_WEB_PORT_MOVE";

}  // namespace sitebox::forms
