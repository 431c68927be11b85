/*
 * Gives the POSIX conventions for program names and paths, and tells a runnable regular file from
 * a folder, whose execute permission means entry.
 */
#include "platform/program_files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform {

const char kProgramSuffix[] = "";
const char kFolderSeparator = '/';
const char kPathListSeparator = ':';

bool IsProgramFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace zarn::platform
