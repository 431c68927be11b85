// The stand-in's virtual-camera facility. MFCreateVirtualCamera returns a
// camera object (a bag of attributes, like the platform's) whose Start
// publishes the camera where clients list it, and whose Stop, Remove, Shutdown
// or final Release withdraws it; the end of the process withdraws it too,
// since the record's lock goes with the process.
//
// Only what a software camera of session lifetime needs is supported; the
// device-level methods answer E_NOTIMPL. A name longer than a record holds is
// refused when the camera is made, as no Start could publish it.
#include <mutex>
#include <new>
#include <string>

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/published_cameras.h"

namespace zarn::platform {
namespace {

class VirtualCamera final
    : public ComObject<VirtualCamera, Interfaces<IMFVirtualCamera, IMFAttributes>,
                       AttributesForwarder<IMFVirtualCamera>> {
 public:
  VirtualCamera(ComPtr<IMFAttributes> store, std::wstring friendly_name, std::wstring source_id)
      : friendly_name_(std::move(friendly_name)), source_id_(std::move(source_id)) {
    store_ = std::move(store);
  }

  // IMFVirtualCamera
  HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*,
                                        ULONG) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) override {
    // Publication completes at once; there is nothing to call back about.
    if (callback != nullptr) return E_NOTIMPL;
    std::lock_guard lock(mutex_);
    if (shut_down_) return MF_E_SHUTDOWN;
    if (publication_.published()) return S_OK;
    return publication_.Publish(friendly_name_, source_id_) ? S_OK : E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return Withdraw(); }
  HRESULT STDMETHODCALLTYPE Remove() override { return Withdraw(); }
  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG,
                                               ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE,
                                            IMFCameraSyncObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG,
                                                IMFCameraSyncObject**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    publication_.Withdraw();
    return S_OK;
  }

 private:
  HRESULT Withdraw() {
    std::lock_guard lock(mutex_);
    if (shut_down_) return MF_E_SHUTDOWN;
    publication_.Withdraw();
    return S_OK;
  }

  const std::wstring friendly_name_;
  const std::wstring source_id_;
  std::mutex mutex_;
  bool shut_down_ = false;         // guarded by mutex_
  CameraPublication publication_;  // guarded by mutex_
};

}  // namespace
}  // namespace zarn::platform

extern "C" HRESULT STDMETHODCALLTYPE
MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                      MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                      const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) {
  if (camera == nullptr || friendly_name == nullptr || source_id == nullptr) return E_POINTER;
  *camera = nullptr;
  if (categories == nullptr && category_count != 0) return E_INVALIDARG;
  // The stand-in offers what the host asks for: a software camera that lives
  // as long as its process, for the current user.
  if (type != MFVirtualCameraType_SoftwareCameraSource ||
      lifetime != MFVirtualCameraLifetime_Session || access != MFVirtualCameraAccess_CurrentUser) {
    return E_NOTIMPL;
  }
  zarn::ComPtr<IMFAttributes> store;
  const HRESULT result = MFCreateAttributes(store.Put(), 0);
  if (FAILED(result)) return result;
  try {
    if (!zarn::platform::CameraRecordFits(friendly_name, source_id)) return E_INVALIDARG;
    auto object =
        zarn::Make<zarn::platform::VirtualCamera>(std::move(store), friendly_name, source_id);
    if (!object) return E_OUTOFMEMORY;
    *camera = object.Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    // Copying the names may fail too; no exception leaves the facility.
    return E_OUTOFMEMORY;
  }
}
