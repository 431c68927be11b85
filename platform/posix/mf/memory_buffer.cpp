// System-memory media buffers.
#include "platform/posix/mf/memory_buffer.h"

namespace zarn::mf {

HRESULT MemoryBuffer::Create(DWORD max_length, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  MemoryBuffer* created = MakeComObject<MemoryBuffer>(max_length);
  if (created == nullptr) return E_OUTOFMEMORY;
  // The constructor cannot return an error, so a failed allocation is caught here; Release gives
  // up the new object, and *buffer stays untouched.
  if (created->memory_.Data() == nullptr) {
    created->Release();
    return E_OUTOFMEMORY;
  }
  *buffer = created;
  return S_OK;
}

MemoryBuffer::MemoryBuffer(DWORD max_length) : max_length_(max_length), memory_(max_length) {}

HRESULT MemoryBuffer::Lock(BYTE** data, DWORD* max_length, DWORD* current_length) {
  if (data == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Locks are counted, not exclusive: the mutex is dropped on return, so two callers can hold the
  // same pointer at once.
  ++locks_;
  *data = memory_.Data();
  if (max_length != nullptr) *max_length = max_length_;
  if (current_length != nullptr) *current_length = current_length_;
  return S_OK;
}

HRESULT MemoryBuffer::Unlock() {
  std::lock_guard lock(mutex_);
  // An Unlock without a matching Lock is refused, so the count never goes below zero.
  if (locks_ == 0) return E_UNEXPECTED;
  --locks_;
  return S_OK;
}

HRESULT MemoryBuffer::GetCurrentLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *length = current_length_;
  return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD length) {
  // max_length_ is const, so it needs no mutex. With a maximum of 100, 100 is accepted and 101
  // leaves the old length in place.
  if (length > max_length_) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  current_length_ = length;
  return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = max_length_;
  return S_OK;
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer) {
  return zarn::mf::MemoryBuffer::Create(max_length, buffer);
}
