// MediaType: a media type as MFCreateMediaType builds it, an attribute store
// plus the IMFMediaType queries (major type, compression, comparison).
// Thread-safe through its attribute store.
#pragma once

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class MediaType final : public ComObject<MediaType, Interfaces<IMFMediaType, IMFAttributes>,
                                         AttributesForwarder<IMFMediaType>> {
 public:
  using LiveCounter = LiveObjects;

  // Builds an empty media type.
  static HRESULT Create(IMFMediaType** type);

  MediaType() = default;

  // IMFMediaType
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major_type) override;
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, LPVOID* result) override;
  HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID representation, LPVOID value) override;
};

}  // namespace zarn::mf
