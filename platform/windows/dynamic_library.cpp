/*
 * Wraps the Win32 loader: load a library, look up its exports, then free it, after which neither
 * the handle nor the found addresses may be used.
 */
#include "platform/dynamic_library.h"

namespace zarn::platform {

HMODULE LoadDynamicLibrary(const wchar_t* path, std::wstring* error) {
  HMODULE library = LoadLibraryW(path);
  if (library == nullptr && error != nullptr) {
    wchar_t text[64];
    swprintf(text, 64, L"LoadLibrary failed, error %lu", GetLastError());
    *error = text;
  }
  return library;
}

void* FindExport(HMODULE library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void FreeDynamicLibrary(HMODULE library) { FreeLibrary(library); }

}  // namespace zarn::platform
