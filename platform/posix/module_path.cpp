// On POSIX systems a module handle is an address inside the module (our
// load-time hook passes the module's base); the dynamic loader knows which
// file is mapped there.
#include "platform/module_path.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "platform/posix/utf8.h"

namespace zarn::platform {

bool GetModulePath(HMODULE module, std::wstring* path) {
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return false;
  // The loader records the name it was given, which may be relative.
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return false;
  *path = Utf8ToWide(resolved);
  std::free(resolved);
  return true;
}

}  // namespace zarn::platform
