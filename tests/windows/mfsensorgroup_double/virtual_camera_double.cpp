// A stand-in for the system's mfsensorgroup.dll, for tests under Wine, which
// has no virtual-camera facility.
//
// MFCreateVirtualCamera returns a camera that records every call it receives,
// one line each, in the file named by ZARN_CAMERA_DOUBLE_LOG: the creation
// arguments, Start, Stop, Remove, any other camera method, and "Release" when
// the last reference goes. Each line after the creation ends with the frame
// channel's attached and producer-active flags as they are at that moment, so
// a test sees when the host clears them (in the global block when there is
// one, as the camera library looks there first). The variables
// ZARN_CAMERA_DOUBLE_CREATE_RESULT and ZARN_CAMERA_DOUBLE_START_RESULT
// (hexadecimal) make creation or Start fail.
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/wide_text.h"
#include "protocol/channel_layout.h"
#include "tests/windows/global_objects.h"

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  if (length == 0 || length >= std::size(value)) return {};
  return std::wstring(value, length);
}

// The injected result, or S_OK when none is set.
HRESULT InjectedResult(const wchar_t* name) {
  const std::wstring text = Environment(name);
  if (text.empty()) return S_OK;
  return static_cast<HRESULT>(std::wcstoul(text.c_str(), nullptr, 16));
}

std::string Utf8(const wchar_t* text) {
  return text == nullptr ? "(null)" : zarn::platform::WideToUtf8(text);
}

// The channel the host writes: its block in the global namespace, where the
// camera service looks first, else the session's.
HANDLE OpenChannelBlock() {
  HANDLE mapping =
      OpenFileMappingW(FILE_MAP_READ, FALSE, zarn::testing::GlobalChannelName().c_str());
  return mapping != nullptr ? mapping : OpenFileMappingW(FILE_MAP_READ, FALSE, zarn::kChannelName);
}

// " attached=A active=P", or " channel=none" when no process holds the block.
std::string ChannelFlags() {
  HANDLE mapping = OpenChannelBlock();
  if (mapping == nullptr) return " channel=none";
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(zarn::ChannelHeader));
  std::string flags = " channel=unmapped";
  if (view != nullptr) {
    const auto* header = static_cast<const zarn::ChannelHeader*>(view);
    flags = " attached=" + std::to_string(zarn::LoadShared(header->attached)) +
            " active=" + std::to_string(zarn::LoadShared(header->producer_active));
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return flags;
}

void Record(const std::string& line) {
  const std::wstring path = Environment(L"ZARN_CAMERA_DOUBLE_LOG");
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

class VirtualCameraDouble
    : public zarn::ComObject<VirtualCameraDouble, zarn::Interfaces<IMFVirtualCamera, IMFAttributes>,
                             zarn::AttributesForwarder<IMFVirtualCamera>> {
 public:
  VirtualCameraDouble() = default;
  ~VirtualCameraDouble() override { Record("Release" + ChannelFlags()); }

  static HRESULT Create(IMFVirtualCamera** camera) {
    zarn::ComPtr<VirtualCameraDouble> object = zarn::Make<VirtualCameraDouble>();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT result = MFCreateAttributes(object->store_.Put(), 0);
    if (FAILED(result)) return result;
    *camera = object.Detach();
    return S_OK;
  }

  // IMFVirtualCamera
  HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR) override {
    return Unexpected("AddDeviceSourceInfo");
  }
  HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*,
                                        ULONG) override {
    return Unexpected("AddProperty");
  }
  HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override {
    return Unexpected("AddRegistryEntry");
  }
  HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) override {
    Record(std::string("Start callback=") + (callback == nullptr ? "null" : "set") +
           ChannelFlags());
    return InjectedResult(L"ZARN_CAMERA_DOUBLE_START_RESULT");
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    Record("Stop" + ChannelFlags());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Remove() override {
    Record("Remove" + ChannelFlags());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource**) override {
    return Unexpected("GetMediaSource");
  }
  HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG,
                                               ULONG*) override {
    return Unexpected("SendCameraProperty");
  }
  HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE,
                                            IMFCameraSyncObject**) override {
    return Unexpected("CreateSyncEvent");
  }
  HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG,
                                                IMFCameraSyncObject**) override {
    return Unexpected("CreateSyncSemaphore");
  }
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    Record("Shutdown" + ChannelFlags());
    return S_OK;
  }

 private:
  HRESULT Unexpected(const char* method) {
    Record(method + ChannelFlags());
    return E_NOTIMPL;
  }
};

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE
MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                      MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                      const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) {
  Record("Create type=" + std::to_string(type) + " lifetime=" + std::to_string(lifetime) +
         " access=" + std::to_string(access) + " name=" + Utf8(friendly_name) +
         " source=" + Utf8(source_id) + " categories=" + (categories == nullptr ? "null" : "set") +
         " count=" + std::to_string(category_count));
  if (camera == nullptr) return E_POINTER;
  *camera = nullptr;
  const HRESULT injected = InjectedResult(L"ZARN_CAMERA_DOUBLE_CREATE_RESULT");
  if (FAILED(injected)) return injected;
  return VirtualCameraDouble::Create(camera);
}
