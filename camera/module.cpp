// The library's entry points as an in-process COM server: the load-time entry,
// the class object, and the unload query. (Registration: registration.cpp.)
#include "camera/module.h"
#include "camera/camera_class.h"
#include "camera/class_factory.h"
#include "camera/module_lifetime.h"
#include "platform/com_ptr.h"

namespace zarn {
namespace {

// Set once at load; constant-initialised to null before that.
HMODULE this_module = nullptr;

}  // namespace

HMODULE ThisModule() { return this_module; }

}  // namespace zarn

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    zarn::this_module = instance;
    // Nothing here cares about threads coming and going.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == zarn::CLSID_ZarnCamera)) return CLASS_E_CLASSNOTAVAILABLE;
  zarn::ComPtr<zarn::ZarnClassFactory> factory = zarn::Make<zarn::ZarnClassFactory>();
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, object);
}

// Not while a LockServer lock or any activator, source or stream is alive:
// the camera service may still call into them.
STDAPI DllCanUnloadNow() { return zarn::ModuleCanUnload() ? S_OK : S_FALSE; }
