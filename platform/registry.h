// The registry: where the camera library registers its class and clients find
// it. Windows has one; the POSIX backend stands in with a folder per hive:
//
//   current user  $XDG_CONFIG_HOME/zarn-registry (or ~/.config/zarn-registry,
//                 the home folder taken from the password database where HOME
//                 is unset), private to the user (folders 0700, files 0600);
//   local machine /var/lib/zarn-registry, readable by all and writable only
//                 with administrative rights (effective uid 0), so that the
//                 no-admin fallback behaves as on Windows.
//
// ZARN_REGISTRY_USER_ROOT and ZARN_REGISTRY_MACHINE_ROOT move the roots (tests
// point them at temporary folders). Key and value names are case-insensitive.
// A folder or value file that is not the user's alone (root's for the machine
// hive), or that others can write, is refused with ERROR_ACCESS_DENIED.
#pragma once

#include <string>

#include "platform/opaque_handle.h"
#include "platform/platform.h"

namespace zarn::platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

// An open key, for writing; null when none.
using RegistryKey = OpaqueHandle<struct RegistryKeyKind>;

// Creates or opens `path` under `hive` for writing. A Win32 error code.
DWORD CreateRegistryKey(RegistryHive hive, const wchar_t* path, RegistryKey* key);

// Sets a REG_SZ value (null name: the key's default value) to `text`, stored
// with its terminating null. A Win32 error code.
DWORD SetRegistryString(RegistryKey key, const wchar_t* name, const wchar_t* text);

void CloseRegistryKey(RegistryKey key);

// Deletes `path` and everything below it. A Win32 error code.
DWORD DeleteRegistryTree(RegistryHive hive, const wchar_t* path);

// Reads a REG_SZ value (null name: the default value). A Win32 error code.
DWORD ReadRegistryString(RegistryHive hive, const wchar_t* path, const wchar_t* name,
                         std::wstring* text);

}  // namespace zarn::platform
