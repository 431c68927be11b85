// MediaBuffer2D: an uncompressed video frame buffer, behind
// MFCreate2DMediaBuffer. It answers IMFMediaBuffer with the frame in its
// contiguous form and IMF2DBuffer with a scan-line view (first row and pitch).
//
// Rows are stored with no padding, so the stored bytes are the contiguous
// form itself: for NV12 the pitch is the width and the frame is width *
// height * 3 / 2 bytes. A bottom-up RGB buffer stores its rows bottom first,
// so its first scan line is the last stored row and its pitch is negative.
// Memory comes from the shared pool, so a stream of same-sized frames reuses
// the same pages; lengths and locks are those of pooled_media_buffer.h, and
// its maximum length is the contiguous length.
#pragma once

#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"
#include "platform/standin/mf/pooled_media_buffer.h"

namespace zarn::mf {

class MediaBuffer2D final : public PooledMediaBuffer<MediaBuffer2D, IMF2DBuffer> {
 public:
  using LiveCounter = LiveObjects;

  // Builds a frame buffer for `fourcc` (NV12, YUY2, UYVY, or 24/32-bit RGB by
  // their D3DFORMAT numbers); MF_E_INVALIDMEDIATYPE for any other format.
  static HRESULT Create(DWORD width, DWORD height, DWORD fourcc, BOOL bottom_up,
                        IMFMediaBuffer** buffer);

  MediaBuffer2D(DWORD row_bytes, DWORD rows, DWORD image_rows, bool bottom_up);

  // IMF2DBuffer
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override;
  HRESULT STDMETHODCALLTYPE Unlock2D() override;
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override;
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override;
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD length) override;
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD length) override;

 private:
  void Scanline0(BYTE** scanline0, LONG* pitch) const;

  const DWORD row_bytes_;   // bytes per row, also the pitch's magnitude
  const DWORD rows_;        // rows of all planes together
  const DWORD image_rows_;  // rows of the first plane: where a bottom-up image starts
  const bool bottom_up_;
};

}  // namespace zarn::mf
