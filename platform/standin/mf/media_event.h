// MediaEvent: an event as event queues carry it (type, extended type, status
// and a value of its own), plus an attribute store, behind MFCreateMediaEvent.
// Immutable once built except for its attributes, so any thread may read it.
#pragma once

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"
#include "platform/standin/mf/variant.h"

namespace zarn::mf {

class MediaEvent final : public ComObject<MediaEvent, Interfaces<IMFMediaEvent, IMFAttributes>,
                                          AttributesForwarder<IMFMediaEvent>> {
 public:
  using LiveCounter = LiveObjects;

  // Builds an event holding its own copy of `value` (null: VT_EMPTY).
  static HRESULT Create(MediaEventType type, REFGUID extended_type, HRESULT status,
                        const PROPVARIANT* value, IMFMediaEvent** event);

  MediaEvent(MediaEventType type, REFGUID extended_type, HRESULT status);

  // IMFMediaEvent
  HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) override;
  HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extended_type) override;
  HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) override;
  HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) override;

 private:
  const MediaEventType type_;
  const GUID extended_type_;
  const HRESULT status_;
  Variant value_;  // set once in Create, before the event is shared
};

}  // namespace zarn::mf
