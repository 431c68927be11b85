// MemoryBuffer: a media buffer in system memory, behind MFCreateMemoryBuffer.
// Everything it does is the pooled IMFMediaBuffer of pooled_media_buffer.h;
// it adds only the way it is built.
#pragma once

#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"
#include "platform/standin/mf/pooled_media_buffer.h"

namespace zarn::mf {

class MemoryBuffer final : public PooledMediaBuffer<MemoryBuffer> {
 public:
  using LiveCounter = LiveObjects;

  // Builds a buffer of `max_length` bytes with a current length of zero.
  static HRESULT Create(DWORD max_length, IMFMediaBuffer** buffer);

  explicit MemoryBuffer(DWORD max_length);
};

}  // namespace zarn::mf
