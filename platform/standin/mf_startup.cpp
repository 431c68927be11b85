// MFStartup and MFShutdown. The stand-in needs no start-up of its own; it
// checks the version as the platform does and keeps the count balanced.
#include <atomic>

#include "platform/platform.h"

namespace {
constexpr HRESULT MF_E_BAD_STARTUP_VERSION = static_cast<HRESULT>(0xC00D36E3u);
std::atomic<int> startup_count{0};
}  // namespace

extern "C" HRESULT MFStartup(ULONG version, DWORD /*flags*/) {
  if (version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
  startup_count.fetch_add(1);
  return S_OK;
}

extern "C" HRESULT MFShutdown() {
  int count = startup_count.load();
  while (count > 0 && !startup_count.compare_exchange_weak(count, count - 1)) {
  }
  return S_OK;
}
