// Named shared memory, the one thing the two deliverables share.
//
// Windows names these blocks "Local\<name>" (the session's namespace) and keeps
// one alive while any process holds it. The POSIX backend stands in with the
// file "<name>.<uid>" in the user's runtime folder, else in /dev/shm: private to
// the user (mode 0600), a block of another user, or one of the wrong size that
// someone holds, is refused, and the last process to close a block removes it,
// so the next opener starts from a zero-filled block. A block's memory is
// reserved when it is created. Which block a process uses, and where the
// camera service finds it on Windows, is the channel locator's choice
// (channel_locator.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/opaque_handle.h"

namespace zarn::platform {

// An open block; null when none.
using SharedMemoryHandle = OpaqueHandle<struct SharedMemoryKind>;

// Opens an existing block of that name for reading and writing; null if there
// is none or it cannot be used.
SharedMemoryHandle OpenSharedMemory(const wchar_t* name, std::uint32_t size);

// Creates a zero-filled block of that size, or opens the existing one; null on
// failure.
SharedMemoryHandle CreateSharedMemory(const wchar_t* name, std::uint32_t size);

// Maps the whole block for reading and writing; null on failure, and when the
// block is smaller than `size`.
void* MapSharedMemory(SharedMemoryHandle handle, std::uint32_t size);

// Unmaps a view returned by MapSharedMemory.
void UnmapSharedMemory(void* view, std::uint32_t size);

// Closes the handle; the block goes when its last handle and view go.
void CloseSharedMemory(SharedMemoryHandle handle);

// True when the block open as `handle` still spans `size` bytes. Any process
// of the user may cut a POSIX block short, and touching a view past its new
// end raises SIGBUS; a Windows section keeps its size, so there always true.
bool SharedMemoryIntact(SharedMemoryHandle handle, std::uint32_t size);

// Runs `read`, which reads or writes views of blocks, so that a block another
// process shrank under a view ends it early (false) instead of ending the
// process with SIGBUS. Windows keeps a mapped section whole, so there it is a
// plain call. One guarded read runs at a time in a process; `read` may be cut
// short anywhere, so it must not lock, allocate or leave state half-changed
// that matters after a false result.
bool UseViewsGuarded(void (*read)(void* context), void* context);

template <typename Read>
bool UseViewsGuarded(Read& read) {
  return UseViewsGuarded([](void* context) { (*static_cast<Read*>(context))(); }, &read);
}

// Replaces the view of `size` bytes at `view` with private zeroed memory in
// the children this process forks from now on (what they write there goes
// nowhere): a POSIX view holds its block, and with it its writer's claim, as
// long as any fork keeps it, so an application's workers (Python's
// multiprocessing) would keep a killed application's camera. One view at a
// time. Windows has no fork, and there it does nothing.
void DropViewInForkedChildren(void* view, std::size_t size);

// Stops doing so: to be called before the view is unmapped.
void KeepViewInForkedChildren();

// Claims the block `name` (open as `handle`) as its one writer, for as long
// as this process lives. False when another living process holds the claim,
// with that process's ID in *holder_pid (0 when it cannot be told); a claim
// whose holder died is free again. A claim this process may not open (on
// Windows, one another user made) counts as held, never as free. Writes
// nothing into the block.
bool ClaimSoleWriter(SharedMemoryHandle handle, const wchar_t* name, int* holder_pid);

// Why the block `name` could be neither opened nor created, in words for a
// message ("... belongs to another user"); asked right after both failed.
std::wstring SharedMemoryProblem(const wchar_t* name, std::uint32_t size);

}  // namespace zarn::platform
