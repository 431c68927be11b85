// Media samples: timing plus the buffers that carry the data.
#include "platform/standin/mf/sample.h"

#include <cstring>
#include <limits>

namespace zarn::mf {

// Implements samples: an ordered buffer list with flags, time and duration, all guarded by mutex_.
// Create adds the attribute store before handing the object out. Joining and copying out both run
// TotalLength to size the target, then Gather to fill it. These helpers take no sample lock
// themselves and call into the buffers while their caller holds mutex_, which is not recursive, so
// a buffer must not call back into the same sample.
HRESULT Sample::Create(IMFSample** sample) {
  if (sample == nullptr) return E_POINTER;
  ComPtr<Sample> created = Make<Sample>();
  if (!created) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateAttributes(created->store_.Put(), 0);
  if (FAILED(hr)) return hr;
  *sample = created.Detach();
  return S_OK;
}

HRESULT Sample::GetSampleFlags(DWORD* flags) {
  if (flags == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *flags = flags_;
  return S_OK;
}

HRESULT Sample::SetSampleFlags(DWORD flags) {
  std::lock_guard lock(mutex_);
  flags_ = flags;
  return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* time) {
  if (time == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  // An unset time is reported as an error, which keeps it distinct from a time of 0.
  if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP;
  *time = *time_;
  return S_OK;
}

HRESULT Sample::SetSampleTime(LONGLONG time) {
  std::lock_guard lock(mutex_);
  time_ = time;
  return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* duration) {
  if (duration == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (!duration_) return MF_E_NO_SAMPLE_DURATION;
  *duration = *duration_;
  return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG duration) {
  // Negative and zero durations are stored as given; judging them is the consumer's job.
  std::lock_guard lock(mutex_);
  duration_ = duration;
  return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *count = static_cast<DWORD>(buffers_.size());
  return S_OK;
}

// The caller gets the sample's own buffer, not a copy of its bytes.
HRESULT Sample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (index >= buffers_.size()) return E_INVALIDARG;
  return buffers_[index].CopyTo(buffer);
}

HRESULT Sample::TotalLength(const std::vector<ComPtr<IMFMediaBuffer>>& buffers, DWORD* total) {
  // Summed in 64 bits so that overflow is seen: two buffers of 3,000,000,000 bytes give
  // 6,000,000,000, which is rejected below, where a DWORD would have wrapped to 1,705,032,704.
  std::uint64_t sum = 0;
  for (const ComPtr<IMFMediaBuffer>& buffer : buffers) {
    DWORD length = 0;
    const HRESULT hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr)) return hr;
    sum += length;
  }
  if (sum > std::numeric_limits<DWORD>::max()) return E_INVALIDARG;
  *total = static_cast<DWORD>(sum);
  return S_OK;
}

// The destination must have room for the sum of the current lengths; there is no bounds check
// here. Buffers holding 3 and 5 bytes land at offsets 0 and 3. On failure the bytes already copied
// stay there.
HRESULT Sample::Gather(const std::vector<ComPtr<IMFMediaBuffer>>& buffers, BYTE* destination) {
  for (const ComPtr<IMFMediaBuffer>& buffer : buffers) {
    BYTE* data = nullptr;
    DWORD length = 0;
    const HRESULT hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    if (length != 0) std::memcpy(destination, data, length);
    destination += length;
    // Pairs with the Lock above, so that each buffer's lock count returns to what it was.
    buffer->Unlock();
  }
  return S_OK;
}

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (buffers_.empty()) return E_UNEXPECTED;
  // A single buffer is already contiguous and is handed out as it is, so writes through it reach
  // the sample.
  if (buffers_.size() == 1) return buffers_.front().CopyTo(buffer);
  // Several buffers become one: their bytes are copied into a new buffer,
  // which then replaces them in the sample.
  DWORD total = 0;
  HRESULT hr = TotalLength(buffers_, &total);
  if (FAILED(hr)) return hr;
  ComPtr<IMFMediaBuffer> joined;
  hr = MFCreateMemoryBuffer(total, joined.Put());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  hr = joined->Lock(&data, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  hr = Gather(buffers_, data);
  // Unlocked before the result is checked, so a failed Gather leaves no lock behind.
  joined->Unlock();
  // A new buffer has a current length of zero; without this step its readers would take it for
  // empty.
  if (SUCCEEDED(hr)) hr = joined->SetCurrentLength(total);
  if (FAILED(hr)) return hr;
  // The list changes only once every step that can fail is done, so after an error the sample
  // still has its original buffers.
  buffers_.clear();
  buffers_.push_back(joined);
  return joined.CopyTo(buffer);
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* buffer) {
  if (buffer == nullptr) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  // The same buffer may be added twice; it then counts twice in the total length and in copies.
  buffers_.emplace_back(buffer);
  return S_OK;
}

HRESULT Sample::RemoveBufferByIndex(DWORD index) {
  ComPtr<IMFMediaBuffer> removed;  // released after the lock
  std::lock_guard lock(mutex_);
  if (index >= buffers_.size()) return E_INVALIDARG;
  removed = std::move(buffers_[index]);
  // Later buffers move down one place: removing index 1 of three makes the former index 2 the new
  // index 1.
  buffers_.erase(buffers_.begin() + index);
  return S_OK;
}

HRESULT Sample::RemoveAllBuffers() {
  // Declared before the lock and so destroyed after it: the buffers are released with mutex_ free.
  std::vector<ComPtr<IMFMediaBuffer>> removed;
  std::lock_guard lock(mutex_);
  removed.swap(buffers_);
  return S_OK;
}

HRESULT Sample::GetTotalLength(DWORD* length) {
  if (length == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  return TotalLength(buffers_, length);
}

HRESULT Sample::CopyToBuffer(IMFMediaBuffer* buffer) {
  if (buffer == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  DWORD total = 0;
  HRESULT hr = TotalLength(buffers_, &total);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD max_length = 0;
  hr = buffer->Lock(&data, &max_length, nullptr);
  if (FAILED(hr)) return hr;
  // Checked before any byte is written, so a buffer that is too small keeps its contents and
  // length.
  if (max_length < total) {
    buffer->Unlock();
    return MF_E_BUFFERTOOSMALL;
  }
  hr = Gather(buffers_, data);
  buffer->Unlock();
  if (FAILED(hr)) return hr;
  // The length is set last, so it covers the copied bytes only when all of them arrived.
  return buffer->SetCurrentLength(total);
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateSample(IMFSample** sample) { return zarn::mf::Sample::Create(sample); }
