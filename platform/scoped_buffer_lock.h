// ScopedBufferLock: a media buffer's memory locked for the length of a scope.
//
// IMFMediaBuffer::Lock must be paired with exactly one Unlock, on every way
// out; this holds the lock and gives it back when it goes, so callers write
// only the success path.
#pragma once

#include "platform/platform.h"

namespace zarn {

class ScopedBufferLock {
 public:
  // Locks `buffer` (borrowed; it must outlive the lock). result() says whether it worked.
  explicit ScopedBufferLock(IMFMediaBuffer* buffer)
      : buffer_(buffer), result_(buffer->Lock(&data_, &max_length_, &current_length_)) {}
  ScopedBufferLock(const ScopedBufferLock&) = delete;
  ScopedBufferLock& operator=(const ScopedBufferLock&) = delete;
  // Result ignored: Unlock fails only for a buffer that is not locked.
  ~ScopedBufferLock() {
    if (SUCCEEDED(result_)) buffer_->Unlock();
  }

  // Lock's result; the accessors below are meaningful only when it succeeded.
  HRESULT result() const { return result_; }
  BYTE* data() const { return data_; }
  DWORD max_length() const { return max_length_; }
  DWORD current_length() const { return current_length_; }

 private:
  IMFMediaBuffer* const buffer_;
  BYTE* data_ = nullptr;
  DWORD max_length_ = 0;
  DWORD current_length_ = 0;
  const HRESULT result_;
};

}  // namespace zarn
