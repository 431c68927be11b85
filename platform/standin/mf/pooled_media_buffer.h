// PooledMediaBuffer<Derived, Others...>: the IMFMediaBuffer half of every
// media buffer of the stand-in, a block of pooled memory with a current length
// and a lock count. A buffer class derives from it with the interfaces it
// answers besides IMFMediaBuffer, which always comes first:
//
//   class MediaBuffer2D final : public PooledMediaBuffer<MediaBuffer2D, IMF2DBuffer> { ... };
//
// Its memory comes from the shared pool (buffer_pool.h). The current length
// and lock count may be used from any thread under the buffer's mutex; the
// bytes themselves are the locking caller's to write.
#pragma once

#include <mutex>
#include <utility>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/buffer_pool.h"

namespace zarn::mf {

template <typename Derived, typename... Others>
class PooledMediaBuffer
    : public ComObject<Derived, Interfaces<IMFMediaBuffer, Others...>, IMFMediaBuffer, Others...> {
 public:
  // IMFMediaBuffer
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    if (data == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    ++locks_;
    *data = memory_.Data();
    if (max_length != nullptr) *max_length = max_length_;
    if (current_length != nullptr) *current_length = current_length_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Unlock() override {
    std::lock_guard lock(mutex_);
    if (locks_ == 0) return E_UNEXPECTED;
    --locks_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *length = current_length_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
    if (length > max_length_) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    current_length_ = length;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = max_length_;
    return S_OK;
  }

 protected:
  // Builds a Derived from `args` into *buffer: E_OUTOFMEMORY when the object,
  // or the pooled memory behind it, could not be had.
  template <typename... Args>
  static HRESULT Build(IMFMediaBuffer** buffer, Args&&... args) {
    ComPtr<Derived> created = Make<Derived>(std::forward<Args>(args)...);
    if (!created || created->Data() == nullptr) return E_OUTOFMEMORY;
    *buffer = created.Detach();
    return S_OK;
  }

  // Takes `max_length` bytes from the pool; Data() is null when it had none to give.
  explicit PooledMediaBuffer(DWORD max_length) : max_length_(max_length), memory_(max_length) {}
  ~PooledMediaBuffer() override = default;

  // The first byte of the buffer's memory.
  BYTE* Data() const { return memory_.Data(); }
  // The buffer's size in bytes, fixed when it was built.
  DWORD MaxLength() const { return max_length_; }
  // Whether a Lock is outstanding at this moment.
  bool Locked() {
    std::lock_guard lock(mutex_);
    return locks_ != 0;
  }

 private:
  const DWORD max_length_;
  PooledMemory memory_;
  std::mutex mutex_;
  DWORD current_length_ = 0;  // guarded by mutex_
  int locks_ = 0;             // guarded by mutex_
};

}  // namespace zarn::mf
