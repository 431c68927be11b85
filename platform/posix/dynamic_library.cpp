/*
 * Wraps the dynamic loader's calls with wide-character paths and error texts, converting to and
 * from UTF-8 at the boundary.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include "platform/wide_text.h"

namespace zarn::platform {

HMODULE LoadDynamicLibrary(const wchar_t* path, std::wstring* error) {
  void* library = dlopen(WideToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    // dlerror clears its message once read, so it is asked once and kept.
    const char* reason = dlerror();
    *error = Utf8ToWide(reason != nullptr ? reason : "cannot load");
  }
  return library;
}

void* FindExport(HMODULE library, const char* name) { return dlsym(library, name); }

void FreeDynamicLibrary(HMODULE library) { dlclose(library); }

}  // namespace zarn::platform
