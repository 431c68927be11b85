// MemoryBuffer: a media buffer in system memory, behind MFCreateMemoryBuffer.
// Its memory comes from the shared pool (buffer_pool.h). The current length
// and lock count may be used from any thread under the buffer's mutex; the
// bytes themselves are the locking caller's to write.
#pragma once

#include <mutex>

#include "platform/com_object.h"
#include "platform/platform.h"
#include "platform/posix/mf/buffer_pool.h"
#include "platform/posix/mf/live_objects.h"

namespace zarn::mf {

class MemoryBuffer final
    : public ComObject<MemoryBuffer, Interfaces<IMFMediaBuffer>, IMFMediaBuffer> {
 public:
  using LiveCounter = LiveObjects;

  // Builds a buffer of `max_length` bytes with a current length of zero.
  static HRESULT Create(DWORD max_length, IMFMediaBuffer** buffer);

  explicit MemoryBuffer(DWORD max_length);

  // IMFMediaBuffer
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override;
  HRESULT STDMETHODCALLTYPE Unlock() override;
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override;
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override;

 private:
  const DWORD max_length_;
  PooledMemory memory_;
  std::mutex mutex_;
  DWORD current_length_ = 0;  // guarded by mutex_
  int locks_ = 0;             // guarded by mutex_
};

}  // namespace zarn::mf
