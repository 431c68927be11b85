/*
 * Gives callers this process's Windows ID, a DWORD, as int.
 */
#include "platform/process_id.h"

#include <windows.h>

namespace zarn::platform {

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace zarn::platform
