// The name the system knows a block of shared memory by on POSIX, for tools
// that show it to a user (who finds it under /dev/shm on Linux).
#pragma once

#include <string>

namespace zarn::platform {

// "Local\<name>" as the POSIX shared-memory object "/<name>.<uid>"; empty for a
// name the backend refuses.
std::string SharedMemoryObjectName(const wchar_t* name);

}  // namespace zarn::platform
