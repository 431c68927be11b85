// Paths on POSIX: the library's own file through the dynamic loader.
#include "producer/system_paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zarn::producer {

// Locates the loaded library's folder, reads environment variables and tests whether a path can be
// run as a program.
const char kHostProgramName[] = "zarn-camera-host";
const char kFolderSeparator = '/';
const char kPathListSeparator = ':';

std::string LibraryFolder() {
  Dl_info info{};
  // The address of this very function tells the loader which module to name.
  if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // Follows symbolic links to the real file; realpath allocates the result, hence the free.
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return {};
  std::string path(resolved);
  std::free(resolved);
  return path.substr(0, path.rfind('/'));
}

bool GetEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  // A variable set to nothing still counts as set.
  if (text == nullptr) return false;
  *value = text;
  return true;
}

bool IsProgramFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

}  // namespace zarn::producer
