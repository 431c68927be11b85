// MFCreateVirtualCamera, resolved at run time.
//
// mingw-w64's import library lacks the function and Windows 10 lacks the
// export, where a static import would keep the host from starting at all. The
// DLL is loaded from the system folder only, so a DLL of that name planted
// beside the program is never loaded, and it stays loaded for the life of the
// process: the camera objects it returns run its code.
#include "platform/platform.h"

namespace {

using CreateVirtualCameraFunction = decltype(&MFCreateVirtualCamera);

CreateVirtualCameraFunction ResolveCreateVirtualCamera() {
  HMODULE module = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  FARPROC procedure = GetProcAddress(module, "MFCreateVirtualCamera");
  // The module is kept even without the export: a later call finds the same.
  return reinterpret_cast<CreateVirtualCameraFunction>(reinterpret_cast<void*>(procedure));
}

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE
MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                      MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                      const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) {
  static const CreateVirtualCameraFunction create = ResolveCreateVirtualCamera();
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(type, lifetime, access, friendly_name, source_id, categories, category_count,
                camera);
}
