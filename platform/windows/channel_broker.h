// The channel service, on Windows: a service of ours that makes the block
// the camera service sees ("Global\<name>") for a user's host that may not
// make a global block itself (a standard user), and makes it that user's
// alone.
//
// A host asks by connecting to the pipe named after the block
// (BrokerPipeName). The service tells who asks from the connection itself
// (the client's token, never anything the client says), makes the block
// with SYSTEM, LOCAL SERVICE and that user as its only grants and the medium
// label (object_security.h), answers one byte (kBlockMade or kBlockRefused)
// and holds the block until the client's end of the pipe closes. While one
// user's hosts hold it, another user is refused; a block it did not make
// itself (already there) is never handed to anyone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/shared_memory.h"

namespace zarn::platform {

inline constexpr std::uint8_t kBlockMade = 1;
inline constexpr std::uint8_t kBlockRefused = 0;

// "\\.\pipe\<name>" for the block "Local\<name>" or "Global\<name>"; empty for
// any other name.
std::wstring BrokerPipeName(const wchar_t* name);

// The host's side: asks the channel service to make the block `name`
// ("Local\<name>", made as "Global\<name>") for this process's user and opens
// it; the service holds it until this handle is closed (CloseSharedMemory).
// Null when no service answers, or it refuses (the block is another user's,
// or under the name is one it did not make).
SharedMemoryHandle RequestServiceSharedMemory(const wchar_t* name, std::uint32_t size);

// Serves requests for the block `name` ("Local\<name>", made as
// "Global\<name>") of `size` bytes until `stop` (an event) is set. False at
// once when the pipe cannot be made, as when another server has it.
bool ServeChannelBlock(const wchar_t* name, std::uint32_t size, HANDLE stop);

// The body of zarn-channel-service: serves the block `name` as the service
// "ZarnChannel" when the service control manager started the process, else
// (or at once, with `console`) from the console until it is ended. Returns
// the exit code.
int RunChannelService(const wchar_t* name, std::uint32_t size, bool console);

}  // namespace zarn::platform
