// Loading a library at run time and finding its exports, as a COM client does
// with an in-process server it found in the registry.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zarn::platform {

// Loads the library at `path`; null on failure, with *error (if given) saying
// why in a line of text.
HMODULE LoadDynamicLibrary(const wchar_t* path, std::wstring* error = nullptr);

// The address of an exported function; null when there is none.
void* FindExport(HMODULE library, const char* name);

// Drops this load of the library.
void FreeDynamicLibrary(HMODULE library);

}  // namespace zarn::platform
