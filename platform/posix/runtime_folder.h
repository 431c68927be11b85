// The user's runtime folder: a folder only the user can make names in, so no
// other user can plant or take a name there first, as anyone can in /dev/shm
// or /tmp. The frame channel and the records of published cameras live there
// when it exists.
#pragma once

#include <string>

namespace zarn::platform {

// $XDG_RUNTIME_DIR (when unset, the login manager's /run/user/<uid>) when it
// is a folder, not a link, of this user's that grants group and others
// nothing; empty otherwise.
std::string PrivateRuntimeFolder();

}  // namespace zarn::platform
