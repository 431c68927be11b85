// Who may use the named objects a camera's frames pass through, on Windows:
// the block, its writer's claim and whatever else sits beside it under the
// same name. Each one is its user's alone: SYSTEM, LOCAL SERVICE (the camera
// service's account) and that user, nobody else, with nothing inherited from
// the namespace's defaults. Each carries an explicit medium mandatory label
// that forbids writing up: an object a service makes would otherwise carry
// the service's (system) level, and a standard user's host, at medium level,
// could read it but not write it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace zarn::platform {

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// A security descriptor from the system's allocator, freed with LocalFree.
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The user of a token (opened with TOKEN_QUERY) as a string SID
// ("S-1-5-21-..."); empty on failure.
std::wstring TokenUserSid(HANDLE token);

// This process's user as a string SID; empty on failure.
std::wstring ProcessUserSid();

// The descriptor for an object that `user` (a string SID) may use with
// `access`, as may SYSTEM and LOCAL SERVICE, and nobody else: a protected
// DACL of exactly those three grants and a medium, no-write-up label. Null
// when `user` is empty or not a SID.
SecurityDescriptor UserOnlySecurity(ACCESS_MASK access, const std::wstring& user);

// The same, for this process's user; null when it cannot be told.
SecurityDescriptor ProcessUserOnlySecurity(ACCESS_MASK access);

// What a file mapping here grants, and all that any open of one asks for.
inline constexpr ACCESS_MASK kMappingAccess = FILE_MAP_READ | FILE_MAP_WRITE;

// Opens the paging-file backed mapping `name` for reading and writing, or
// creates it zero-filled, `size` bytes, this process's user's alone (as
// above); null when it can do neither. An existing one keeps its descriptor
// and size.
HANDLE OpenOrCreateUserMapping(const wchar_t* name, std::uint32_t size);

}  // namespace zarn::platform
