/*
 * Asks getpid on each call, so a forked child gets its own id.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace zarn::platform {

int CurrentProcessId() { return static_cast<int>(getpid()); }

}  // namespace zarn::platform
