// The full path of a loaded module (the camera library registers its own).
#pragma once

#include <string>

#include "platform/platform.h"

namespace zarn::platform {

// The module's full path, however long. False when it cannot be found.
bool GetModulePath(HMODULE module, std::wstring* path);

// The loaded module (library or program) that holds `address`; null when
// none does.
HMODULE ModuleContaining(const void* address);

}  // namespace zarn::platform
