// Self-registration: the registry entries through which the camera service
// (and on Linux, our camera client) finds this library by CLSID_ZarnCamera.
//
//   Software\Classes\CLSID\{7D3A51C2-...}                 (default) "Tavlo Virtual Camera"
//   Software\Classes\CLSID\{7D3A51C2-...}\InprocServer32  (default) full path of this library
//                                                         ThreadingModel "Both"
//
// The class name goes machine-wide, or for the current user when the machine
// refuses (no administrative rights); the server key goes wherever each hive
// accepts it.
#pragma once

#include "platform/platform.h"
#include "platform/registry.h"

namespace zarn {

// Creates or opens `key` under `hive` and sets one REG_SZ value (null name:
// the default value). The registry's error as an HRESULT.
HRESULT WriteRegistryString(platform::RegistryHive hive, const wchar_t* key,
                            const wchar_t* value_name, const wchar_t* text);

}  // namespace zarn
