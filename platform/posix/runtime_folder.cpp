#include "platform/posix/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zarn::platform {

std::string PrivateRuntimeFolder() {
  const char* variable = std::getenv("XDG_RUNTIME_DIR");
  // Unset in some services and sandboxes: the login manager's folder keeps
  // them meeting the rest of the session.
  const std::string folder = variable != nullptr && variable[0] == '/'
                                 ? std::string(variable)
                                 : "/run/user/" + std::to_string(getuid());
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != getuid() || (status.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace zarn::platform
