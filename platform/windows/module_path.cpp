#include "platform/module_path.h"

namespace zarn::platform {

bool GetModulePath(HMODULE module, std::wstring* path) {
  // GetModuleFileNameW truncates silently when the buffer is too small; grow
  // it until the whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      buffer.resize(length);
      *path = std::move(buffer);
      return true;
    }
    if (buffer.size() >= 32768) return false;  // beyond the longest path Windows allows
    buffer.resize(buffer.size() * 2);
  }
}

HMODULE ModuleContaining(const void* address) {
  HMODULE module = nullptr;
  // The module stays loaded while its code runs: no reference is taken.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace zarn::platform
