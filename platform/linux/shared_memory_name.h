// Where a block of shared memory lives on POSIX, for tools that show it to a
// user and for tests that change it behind the backend's back.
#pragma once

#include <string>

namespace zarn::platform {

// "Local\<name>" as the object name "/<name>.<uid>"; empty for a name the
// backend refuses.
std::string SharedMemoryObjectName(const wchar_t* name);

// The block's file: the object name in the user's private runtime folder,
// else in /dev/shm; empty for a name the backend refuses.
std::string SharedMemoryPath(const wchar_t* name);

}  // namespace zarn::platform
