// The load-time entry of a shared library on POSIX systems: the dynamic loader
// runs no DllMain, so this hook, linked into the library, calls the library's
// own DllMain at load and unload with the module's base address as its handle,
// as Windows would.
#include <dlfcn.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE ThisModule() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(&ThisModule), &info) != 0 ? info.dli_fbase : nullptr;
}

__attribute__((constructor)) void OnLoad() { DllMain(ThisModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void OnUnload() { DllMain(ThisModule(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace

extern "C" BOOL DisableThreadLibraryCalls(HMODULE /*module*/) { return TRUE; }
