// The module-wide state of the camera library.
#pragma once

#include "platform/platform.h"

namespace zarn {

// This library's own module handle, stored when it was loaded.
HMODULE ThisModule();

}  // namespace zarn
