// RunningOnWine: whether the platform-behaviour tests are running against
// Wine's Media Foundation rather than Windows' or our stand-in.
//
// The tests expect what Microsoft documents. Where Wine departs from that, a
// test skips only the check Wine fails, says why, and keeps the check for the
// other backends, so a departure stays visible instead of loosening the test.
#pragma once

#include "platform/platform.h"

namespace zarn::testing {

inline bool RunningOnWine() {
  // Backend check, kept to this test header: only a Windows build can run
  // under Wine, and Wine's ntdll is the one that exports wine_get_version.
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace zarn::testing
