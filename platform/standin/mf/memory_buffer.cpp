// System-memory media buffers.
#include "platform/standin/mf/memory_buffer.h"

namespace zarn::mf {

// Builds media buffers backed by pooled memory: the exported function forwards to Create, whose
// inherited Build fails with E_OUTOFMEMORY when object or memory is missing.
HRESULT MemoryBuffer::Create(DWORD max_length, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  return Build(buffer, max_length);
}

MemoryBuffer::MemoryBuffer(DWORD max_length) : PooledMediaBuffer(max_length) {}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateMemoryBuffer(DWORD max_length, IMFMediaBuffer** buffer) {
  return zarn::mf::MemoryBuffer::Create(max_length, buffer);
}
