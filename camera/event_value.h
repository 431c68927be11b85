// Event values the camera queues: an object reference carried in a PROPVARIANT.
#pragma once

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

}  // namespace zarn
