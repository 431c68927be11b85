// Program files and the paths that lead to them, the way this system spells
// them; paths are UTF-8 on every system.
#pragma once

#include <string>

namespace zarn::platform {

// What a program's file name ends with here ("" or ".exe").
extern const char kProgramSuffix[];

// Separates folders within a path, and paths within PATH.
extern const char kFolderSeparator;
extern const char kPathListSeparator;

// True for an existing file that may be run.
bool IsProgramFile(const std::string& path);

}  // namespace zarn::platform
