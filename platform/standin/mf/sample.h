// Sample: a media sample as MFCreateSample builds it: attributes, flags, a
// presentation time and duration (each unset until set), and an ordered list
// of buffers. Any thread may use it; the buffer list and times are guarded
// by the sample's mutex.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/attributes_forwarder.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class Sample final : public ComObject<Sample, Interfaces<IMFSample, IMFAttributes>,
                                      AttributesForwarder<IMFSample>> {
 public:
  using LiveCounter = LiveObjects;

  // Builds a sample with no buffers and no time or duration.
  static HRESULT Create(IMFSample** sample);

  Sample() = default;

  // IMFSample
  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override;
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override;
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override;
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override;
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override;
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override;
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override;
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override;
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override;
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) override;

 private:
  // Copies the current bytes of every buffer, in order, to `destination`.
  static HRESULT Gather(const std::vector<ComPtr<IMFMediaBuffer>>& buffers, BYTE* destination);
  // The sum of the buffers' current lengths.
  static HRESULT TotalLength(const std::vector<ComPtr<IMFMediaBuffer>>& buffers, DWORD* total);

  std::mutex mutex_;
  DWORD flags_ = 0;                              // guarded by mutex_
  std::optional<LONGLONG> time_;                 // guarded by mutex_
  std::optional<LONGLONG> duration_;             // guarded by mutex_
  std::vector<ComPtr<IMFMediaBuffer>> buffers_;  // guarded by mutex_
};

}  // namespace zarn::mf
