// Named shared memory where the camera service can see it, on Windows.
//
// The camera service runs its processes in session 0, where a "Local\" name
// of the user's session is out of sight: they find a block only in the global
// namespace. These calls reach the block called "Local\<name>" there, as
// "Global\<name>". Which block a process uses is the channel locator's
// choice (platform/channel_locator.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/shared_memory.h"

namespace zarn::platform {

// Opens the existing block of that name where the camera service sees it, for
// reading and writing; null if there is none or it cannot be used. Never
// creates one.
SharedMemoryHandle OpenServiceSharedMemory(const wchar_t* name, std::uint32_t size);

// Opens the existing block of that name where the camera service sees it, or
// creates it zero-filled, readable and writable by the system, the camera
// service's account and this process's user only; where the process may not
// create it (on Windows, one that may not create global objects: neither a
// service nor elevated), asks the channel service for it
// (platform/windows/channel_broker.h). Null when none of these gives a block.
SharedMemoryHandle CreateServiceSharedMemory(const wchar_t* name, std::uint32_t size);

// The name by which the block `name` is known where the camera service sees
// it: "Global\<name>" for "Local\<name>"; empty for any other name. Names
// what belongs to that block (its writer's claim).
std::wstring ServiceSharedMemoryName(const wchar_t* name);

}  // namespace zarn::platform
