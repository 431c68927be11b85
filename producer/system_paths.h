// What finding the host program needs from the system: where this library
// lies, the environment, and which files are programs. One implementation per
// platform (posix/, windows/); paths are UTF-8 on both.
#pragma once

#include <string>

namespace zarn::producer {

// The host program's file name on this platform.
extern const char kHostProgramName[];

// Separates folders within a path, and paths within PATH.
extern const char kFolderSeparator;
extern const char kPathListSeparator;

// The folder holding the module (library or program) this code is linked
// into; empty when the system cannot say.
std::string LibraryFolder();

// The variable's value; nothing when it is unset.
bool GetEnvironment(const char* name, std::string* value);

// True for an existing file that may be run.
bool IsProgramFile(const std::string& path);

}  // namespace zarn::producer
