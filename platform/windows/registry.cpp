// The registry on Windows: thin wrappers over the Win32 calls.
#include "platform/registry.h"

#include <cwchar>

namespace zarn::platform {
namespace {

// A hive other than kLocalMachine falls to the current user, so a new enumerator would land there
// too.
HKEY Root(RegistryHive hive) {
  return hive == RegistryHive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

}  // namespace

// Opens the key if it already exists. *key is written only on success, and the caller then owes it
// a CloseRegistryKey.
DWORD CreateRegistryKey(RegistryHive hive, const wchar_t* path, RegistryKey* key) {
  HKEY created = nullptr;
  const LONG error =
      RegCreateKeyExW(Root(hive), path, 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr);
  if (error == ERROR_SUCCESS) *key = RegistryKey(created);
  return static_cast<DWORD>(error);
}

DWORD SetRegistryString(RegistryKey key, const wchar_t* name, const wchar_t* text) {
  // The stored length counts the terminating null.
  const auto bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(RegSetValueExW(static_cast<HKEY>(key.value()), name, 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(text), bytes));
}

void CloseRegistryKey(RegistryKey key) { RegCloseKey(static_cast<HKEY>(key.value())); }

DWORD DeleteRegistryTree(RegistryHive hive, const wchar_t* path) {
  return static_cast<DWORD>(RegDeleteTreeW(Root(hive), path));
}

// Asks for the size first, then reads. A value that grows between the two calls gives
// ERROR_MORE_DATA, and the loop retries with the size just reported; any other error ends it and
// leaves *text as it was.
DWORD ReadRegistryString(RegistryHive hive, const wchar_t* path, const wchar_t* name,
                         std::wstring* text) {
  DWORD bytes = 0;
  LONG error = RegGetValueW(Root(hive), path, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  while (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
    // One character more than reported: 8 bytes give 8 / 2 + 1 = 5 characters, so 10 bytes are
    // offered.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    error = RegGetValueW(Root(hive), path, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    if (error == ERROR_SUCCESS) {
      // Cuts the spare nulls off; a null inside the stored text would end it there as well.
      value.resize(std::wcslen(value.c_str()));
      *text = std::move(value);
      return ERROR_SUCCESS;
    }
  }
  return static_cast<DWORD>(error);
}

}  // namespace zarn::platform
