// Event values the camera queues: an object reference carried in a PROPVARIANT,
// and the reading of one back out of an event.
#pragma once

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn {

// A VT_UNKNOWN variant holding its own reference to `object`; the caller
// clears it with PropVariantClear once the event is queued.
inline PROPVARIANT UnknownValue(IUnknown* object) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = object;
  object->AddRef();
  return value;
}

// The object `event` carries as VT_UNKNOWN, as a T; null when it carries none
// or one without T.
template <typename T>
ComPtr<T> EventObject(IMFMediaEvent* event) {
  ComPtr<T> object;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
    value.punkVal->QueryInterface(IidOf<T>(), object.PutVoid());
  }
  PropVariantClear(&value);
  return object;
}

}  // namespace zarn
