// What the Windows backend keeps open for as long as a block's handle is:
// closed by CloseSharedMemory, just before the block's handle.
#pragma once

#include "platform/platform.h"

namespace zarn::platform {

// Keeps `held` open until CloseSharedMemory closes `block`.
void HoldWithBlock(HANDLE block, HANDLE held);

}  // namespace zarn::platform
