/*
 * Sets the stream attributes one after another in the caller's store, each only while the ones
 * before it succeeded.
 */
#include "camera/stream_attributes.h"

namespace zarn {

HRESULT SetCaptureStreamAttributes(IMFAttributes* attributes) {
  HRESULT hr = attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE);
  if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0);
  if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
  if (SUCCEEDED(hr)) {
    hr = attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES,
                               MFFrameSourceTypes_Color);
  }
  // Nothing is rolled back: if the third set fails, the first two stay in the store.
  return hr;
}

}  // namespace zarn
