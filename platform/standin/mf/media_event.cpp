// Media events: the values an event queue hands to whoever reads it.
#include "platform/standin/mf/media_event.h"

#include "platform/com_ptr.h"

namespace zarn::mf {

HRESULT MediaEvent::Create(MediaEventType type, REFGUID extended_type, HRESULT status,
                           const PROPVARIANT* value, IMFMediaEvent** event) {
  if (event == nullptr) return E_POINTER;
  ComPtr<MediaEvent> created = Make<MediaEvent>(type, extended_type, status);
  if (!created) return E_OUTOFMEMORY;
  HRESULT hr = MFCreateAttributes(created->store_.Put(), 0);
  if (FAILED(hr)) return hr;
  if (value != nullptr) {
    hr = created->value_.CopyFrom(*value);
    if (FAILED(hr)) return hr;
  }
  *event = created.Detach();
  return S_OK;
}

MediaEvent::MediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status)
    : type_(type), extended_type_(extended_type), status_(status) {}

HRESULT MediaEvent::GetType(MediaEventType* type) {
  if (type == nullptr) return E_POINTER;
  *type = type_;
  return S_OK;
}

HRESULT MediaEvent::GetExtendedType(GUID* extended_type) {
  if (extended_type == nullptr) return E_POINTER;
  *extended_type = extended_type_;
  return S_OK;
}

HRESULT MediaEvent::GetStatus(HRESULT* status) {
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}

HRESULT MediaEvent::GetValue(PROPVARIANT* value) {
  if (value == nullptr) return E_POINTER;
  // The caller gets a copy it clears; the event keeps its own.
  return value_.CopyTo(value);
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                      const PROPVARIANT* value, IMFMediaEvent** event) {
  return zarn::mf::MediaEvent::Create(type, extended_type, status, value, event);
}
