// Where a PipeWire client finds the session's socket, so that the service can
// name the socket it missed: the runtime folder ($PIPEWIRE_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR) joined with the remote's name ($PIPEWIRE_REMOTE, else
// "pipewire-0"), or the remote's name alone when it is a full path.
#pragma once

#include <string>

namespace zarn::service {

// The socket path from the environment; empty when no runtime folder is set.
std::string PipeWireSocketPath();

}  // namespace zarn::service
