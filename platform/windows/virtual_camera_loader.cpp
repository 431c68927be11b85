// MFCreateVirtualCamera, resolved at run time.
//
// mingw-w64's import library lacks the function and Windows 10 lacks the
// export, where a static import would keep the host from starting at all. The
// DLL is loaded from the system folder only, so a DLL of that name planted
// beside the program is never loaded, and it stays loaded for the life of the
// process: the camera objects it returns run its code.
#include <string>

#include "platform/platform.h"
#include "platform/virtual_camera_facility.h"

namespace {

using CreateVirtualCameraFunction = decltype(&MFCreateVirtualCamera);

CreateVirtualCameraFunction ResolveCreateVirtualCamera() {
  HMODULE module = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  FARPROC procedure = GetProcAddress(module, "MFCreateVirtualCamera");
  // The module is kept even without the export: a later call finds the same.
  return reinterpret_cast<CreateVirtualCameraFunction>(reinterpret_cast<void*>(procedure));
}

CreateVirtualCameraFunction CreateVirtualCamera() {
  static const CreateVirtualCameraFunction create = ResolveCreateVirtualCamera();
  return create;
}

// The running system's build number, 0 when it cannot be had. RtlGetVersion,
// unlike GetVersionEx, is not held at Windows 8's answer for a program
// without a compatibility manifest.
DWORD SystemBuildNumber() {
  using GetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return 0;
  const auto get_version = reinterpret_cast<GetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (get_version == nullptr || get_version(&version) != 0) return 0;
  return version.dwBuildNumber;
}

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE
MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                      MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                      const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) {
  const CreateVirtualCameraFunction create = CreateVirtualCamera();
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(type, lifetime, access, friendly_name, source_id, categories, category_count,
                camera);
}

namespace zarn::platform {

std::optional<std::string> MissingVirtualCameraFacility() {
  if (CreateVirtualCamera() != nullptr) return std::nullopt;
  const DWORD build = SystemBuildNumber();
  return "the camera needs Windows 11 (build 22000 or later); this is " +
         (build != 0 ? "build " + std::to_string(build) : std::string("an unknown build"));
}

}  // namespace zarn::platform
