// On POSIX systems a module handle is an address inside the module (our
// load-time hook passes the module's base). The kernel's list of this
// process's mappings names the file mapped there by its absolute path; the
// dynamic loader only remembers the name it was given, which may be relative
// to a working folder the process has long left.
#include "platform/module_path.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/wide_text.h"

namespace zarn::platform {
namespace {

// The file mapped at `address` as /proc/self/maps names it; empty when there
// is no such list (no /proc) or no file there.
std::string MappedFile(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset major:minor inode path"
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*x %*x:%*x %*u %n", &start, &end,
                    &path_at) < 2 ||
        path_at == 0 || wanted < start || wanted >= end) {
      continue;
    }
    return line.substr(static_cast<std::size_t>(path_at));
  }
  return {};
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

HMODULE ModuleContaining(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

bool GetModulePath(HMODULE module, std::wstring* path) {
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return false;
  // A file removed since it was loaded shows as "<path> (deleted)", which
  // names no file: then the module has no path to give.
  if (std::string mapped = MappedFile(info.dli_fbase); mapped.starts_with('/')) {
    if (!IsRegularFile(mapped)) return false;
    *path = Utf8ToWide(mapped);
    return true;
  }
  // Without /proc, the loader's name: right unless it was relative and the
  // working folder has changed since.
  char* resolved = realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return false;
  *path = Utf8ToWide(resolved);
  std::free(resolved);
  return true;
}

}  // namespace zarn::platform
