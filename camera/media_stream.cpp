#include "camera/media_stream.h"

#include <new>

#include "camera/event_value.h"
#include "camera/media_source.h"
#include "channel/frame_fill.h"

namespace zarn {
namespace {

constexpr LONGLONG kOneSecond = 10000000;  // in 100-nanosecond units

}  // namespace

ZarnMediaStream::ZarnMediaStream(ZarnMediaSource* source, IMFStreamDescriptor* descriptor)
    : source_(source), descriptor_(descriptor) {}

// Releases the queue without shutting it down, and closes the channel.
ZarnMediaStream::~ZarnMediaStream() { CloseChannel(channel_); }

HRESULT ZarnMediaStream::Create(ZarnMediaSource* source, IMFStreamDescriptor* descriptor,
                                ComPtr<ZarnMediaStream>* stream) {
  auto result = ComPtr<ZarnMediaStream>::Adopt(new (std::nothrow)
                                                   ZarnMediaStream(source, descriptor));
  if (!result) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateEventQueue(result->queue_.Put());
  if (FAILED(hr)) return hr;
  // A failed open leaves what it opened in the record; destruction closes it.
  if (!OpenChannel(result->channel_)) return E_FAIL;
  *stream = std::move(result);
  return S_OK;
}

ComPtr<IMFMediaEventQueue> ZarnMediaStream::Queue() {
  std::lock_guard lock(queue_mutex_);
  return queue_;
}

HRESULT ZarnMediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  // A blocking GetEvent must not hold any lock of ours while it waits.
  const ComPtr<IMFMediaEventQueue> queue = Queue();
  return queue ? queue->GetEvent(flags, event) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  const ComPtr<IMFMediaEventQueue> queue = Queue();
  return queue ? queue->BeginGetEvent(callback, state) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  const ComPtr<IMFMediaEventQueue> queue = Queue();
  return queue ? queue->EndGetEvent(result, event) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaStream::QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                    const PROPVARIANT* value) {
  const ComPtr<IMFMediaEventQueue> queue = Queue();
  return queue ? queue->QueueEventParamVar(type, extended_type, status, value) : MF_E_SHUTDOWN;
}

HRESULT ZarnMediaStream::GetMediaSource(IMFMediaSource** source) {
  if (source == nullptr) return E_POINTER;
  *source = nullptr;
  // The source reference is not ours: reach the source only while it lives.
  ZarnMediaSource* alive = nullptr;
  {
    std::lock_guard lock(queue_mutex_);
    if (source_ != nullptr && source_->AddRefIfAlive()) alive = source_;
  }
  if (alive == nullptr) return MF_E_SHUTDOWN;
  const HRESULT hr = alive->QueryInterface(IidOf<IMFMediaSource>(), reinterpret_cast<void**>(source));
  alive->Release();
  return hr;
}

HRESULT ZarnMediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr || !descriptor_) return E_POINTER;
  return descriptor_.CopyTo(descriptor);
}

HRESULT ZarnMediaStream::RequestSample(IUnknown* token) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return MF_E_SHUTDOWN;
  if (!active_) return MF_E_INVALIDREQUEST;
  ComPtr<IMFSample> sample;
  const HRESULT hr = BuildSample(sample.Put());
  if (FAILED(hr)) return hr;
  if (token != nullptr) sample->SetUnknown(MFSampleExtension_Token, token);
  // Not shut down under the mutex, so the queue is there.
  PROPVARIANT value = UnknownValue(sample.Get());
  const HRESULT queued = queue_->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
  PropVariantClear(&value);
  return queued;
}

HRESULT ZarnMediaStream::BuildSample(IMFSample** sample) {
  // Read afresh for every sample: the host may have changed the mode.
  const ChannelMode mode = EffectiveMode(channel_.header);
  const DWORD frame_bytes = mode.width * mode.height * 3 / 2;

  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreate2DMediaBuffer(mode.width, mode.height, kPixelFormatNv12, FALSE, buffer.Put());
  if (FAILED(hr)) hr = MFCreateMemoryBuffer(frame_bytes, buffer.Put());
  if (FAILED(hr)) return hr;

  BYTE* data = nullptr;
  DWORD max_length = 0;
  hr = buffer->Lock(&data, &max_length, nullptr);
  if (FAILED(hr)) return hr;
  // Black is as valid a sample as a copied frame.
  FillFrameFromChannel(channel_, data, max_length);
  buffer->Unlock();
  buffer->SetCurrentLength(frame_bytes);

  ComPtr<IMFSample> result;
  hr = MFCreateSample(result.Put());
  if (FAILED(hr)) return hr;
  result->AddBuffer(buffer.Get());

  // Synthetic times: one frame duration apart however requests are spaced.
  const LONGLONG duration = kOneSecond / mode.fps;
  result->SetSampleTime(next_sample_time_);
  result->SetSampleDuration(duration);
  next_sample_time_ += duration;
  *sample = result.Detach();
  return S_OK;
}

void ZarnMediaStream::OnSourceStarted(const PROPVARIANT& position) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  active_ = true;
  next_sample_time_ = position.hVal.QuadPart;
  queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &position);
}

void ZarnMediaStream::Deactivate(MediaEventType event) {
  std::lock_guard lock(mutex_);
  active_ = false;
  // Only Shutdown drops the queue, and the source refuses these after it.
  if (queue_) queue_->QueueEventParamVar(event, GUID_NULL, S_OK, nullptr);
}

void ZarnMediaStream::OnSourceStopped() { Deactivate(MEStreamStopped); }

void ZarnMediaStream::OnSourcePaused() { Deactivate(MEStreamPaused); }

void ZarnMediaStream::OnSourceShutdown() {
  ComPtr<IMFMediaEventQueue> queue;
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  CloseChannel(channel_);
  {
    std::lock_guard queue_lock(queue_mutex_);
    queue = std::move(queue_);
  }
  if (queue) queue->Shutdown();
}

void ZarnMediaStream::OnSourceDestroyed() {
  std::lock_guard lock(queue_mutex_);
  source_ = nullptr;
}

}  // namespace zarn
