#include "camera/registration.h"

#include <new>
#include <string>

#include "camera/camera_class.h"
#include "camera/module.h"
#include "platform/module_path.h"

namespace zarn {
namespace {

using platform::RegistryHive;

std::wstring ClassKey() { return std::wstring(L"Software\\Classes\\CLSID\\") + kCameraClassIdText; }

}  // namespace

HRESULT WriteRegistryString(RegistryHive hive, const wchar_t* key, const wchar_t* value_name,
                            const wchar_t* text) {
  platform::RegistryKey opened;
  const DWORD error = platform::CreateRegistryKey(hive, key, &opened);
  if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
  const DWORD set = platform::SetRegistryString(opened, value_name, text);
  platform::CloseRegistryKey(opened);
  return HRESULT_FROM_WIN32(set);
}

}  // namespace zarn

STDAPI DllRegisterServer() {
  using zarn::platform::RegistryHive;
  try {
    // The whole path, however long: a truncated one would register a file
    // that does not exist.
    std::wstring path;
    // Nothing to register without it: an empty path would name no server.
    if (!zarn::platform::GetModulePath(zarn::ThisModule(), &path)) return E_FAIL;
    const std::wstring class_key = zarn::ClassKey();

    // Without administrative rights the machine refuses; the user's hive serves.
    HRESULT hr = zarn::WriteRegistryString(RegistryHive::kLocalMachine, class_key.c_str(), nullptr,
                                           zarn::kDefaultCameraName);
    if (FAILED(hr)) {
      hr = zarn::WriteRegistryString(RegistryHive::kCurrentUser, class_key.c_str(), nullptr,
                                     zarn::kDefaultCameraName);
      if (FAILED(hr)) return hr;
    }

    // Each hive gets the server key where it accepts it; refusals are
    // expected, but without the key in one hive at least no client could load
    // the class: then the user's error is the result.
    const std::wstring server_key = class_key + L"\\InprocServer32";
    HRESULT server = E_FAIL;
    for (RegistryHive hive : {RegistryHive::kLocalMachine, RegistryHive::kCurrentUser}) {
      HRESULT written = zarn::WriteRegistryString(hive, server_key.c_str(), nullptr, path.c_str());
      if (SUCCEEDED(written)) {
        written = zarn::WriteRegistryString(hive, server_key.c_str(), L"ThreadingModel", L"Both");
      }
      if (FAILED(server)) server = written;
    }
    if (FAILED(server)) return server;

    // Results ignored: registration is complete without them.
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    MFShutdown();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDAPI DllUnregisterServer() {
  using zarn::platform::RegistryHive;
  try {
    const std::wstring class_key = zarn::ClassKey();
    // Nothing to report: a hive may refuse, or hold nothing of ours.
    zarn::platform::DeleteRegistryTree(RegistryHive::kLocalMachine, class_key.c_str());
    zarn::platform::DeleteRegistryTree(RegistryHive::kCurrentUser, class_key.c_str());
  } catch (const std::bad_alloc&) {
    // Unregistration reports nothing.
  }
  return S_OK;
}
