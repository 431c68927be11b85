// Disables a DLL for one program alone, through Wine's per-program DLL
// overrides in the registry (an empty value means disabled), while in scope:
// with mfsensorgroup.dll disabled, the system folder offers that program none,
// as a system without the virtual-camera facility.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zarn::testing {

class DisabledDll {
 public:
  // `program` is the executable's file name ("zarn-camera-host.exe").
  DisabledDll(const wchar_t* program, const wchar_t* dll) : dll_(dll) {
    const std::wstring key =
        std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    const wchar_t disabled[] = L"";
    set_ = RegSetValueExW(key_, dll_, 0, REG_SZ, reinterpret_cast<const BYTE*>(disabled),
                          sizeof(disabled)) == ERROR_SUCCESS;
  }
  ~DisabledDll() {
    if (key_ == nullptr) return;
    RegDeleteValueW(key_, dll_);
    RegCloseKey(key_);
  }
  DisabledDll(const DisabledDll&) = delete;
  DisabledDll& operator=(const DisabledDll&) = delete;

  bool set() const { return set_; }

 private:
  const wchar_t* dll_;
  HKEY key_ = nullptr;
  bool set_ = false;
};

}  // namespace zarn::testing
