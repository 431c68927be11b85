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

}  // namespace zarn::platform
