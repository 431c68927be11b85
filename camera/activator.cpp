#include "camera/activator.h"

#include "camera/camera_class.h"
#include "camera/media_source.h"

namespace zarn {

HRESULT ZarnActivator::Create(REFIID riid, void** object) {
  ComPtr<ZarnActivator> activator = Make<ZarnActivator>();
  if (!activator) {
    if (object != nullptr) *object = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT hr = MFCreateAttributes(activator->store_.Put(), 1);
  if (SUCCEEDED(hr))
    hr = activator->store_->SetGUID(MFT_TRANSFORM_CLSID_Attribute, CLSID_ZarnCamera);
  if (SUCCEEDED(hr)) {
    hr = activator->store_->SetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, 1);
  }
  if (FAILED(hr)) {
    if (object != nullptr) *object = nullptr;
    return hr;
  }
  return activator->QueryInterface(riid, object);
}

ZarnActivator::~ZarnActivator() {
  store_.Reset();
  source_.Reset();
}

HRESULT ZarnActivator::ActivateObject(REFIID riid, void** object) {
  std::lock_guard lock(mutex_);
  // Every activation hands out the same source until it is shut down or detached.
  if (source_) return source_->QueryInterface(riid, object);

  // A failed creation leaves nothing behind, so the next call tries again.
  HRESULT hr = CreateMediaSource(source_.Put());
  if (FAILED(hr)) return hr;

  // The attributes the camera service gave us go on to the source. Without a
  // source store there is nothing to copy into; the source stays activated
  // even when the copy fails.
  ComPtr<IMFAttributes> source_attributes;
  if (SUCCEEDED(source_->GetSourceAttributes(source_attributes.Put()))) {
    hr = store_->CopyAllItems(source_attributes.Get());
    if (FAILED(hr)) return hr;
  }
  return source_->QueryInterface(riid, object);
}

HRESULT ZarnActivator::ShutdownObject() {
  std::lock_guard lock(mutex_);
  if (source_) {
    ComPtr<IMFMediaSource> source;
    if (SUCCEEDED(source_.As(&source))) source->Shutdown();
    source_.Reset();
  }
  return S_OK;
}

HRESULT ZarnActivator::DetachObject() {
  std::lock_guard lock(mutex_);
  source_.Reset();
  return S_OK;
}

}  // namespace zarn
