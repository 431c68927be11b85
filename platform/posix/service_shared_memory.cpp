// Blocks the camera service sees, on POSIX: the camera service runs in the
// user's session and opens the block under its own name, so no other place
// exists.
#include "platform/service_shared_memory.h"

namespace zarn::platform {

SharedMemoryHandle OpenServiceSharedMemory(const wchar_t* /*name*/, std::uint32_t /*size*/) {
  return nullptr;
}

SharedMemoryHandle CreateServiceSharedMemory(const wchar_t* /*name*/, std::uint32_t /*size*/) {
  return nullptr;
}

std::wstring ServiceSharedMemoryName(const wchar_t* name) { return name; }

bool ServiceSeesSessionSharedMemory() { return true; }

}  // namespace zarn::platform
