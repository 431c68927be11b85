#include "camera/media_stream.h"

#include "camera/event_value.h"
#include "camera/media_source.h"
#include "camera/media_types.h"
#include "platform/scoped_buffer_lock.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

constexpr LONGLONG kOneSecond = 10000000;  // in 100-nanosecond units

}  // namespace

ZarnMediaStream::ZarnMediaStream(ZarnMediaSource* source, IMFStreamDescriptor* descriptor)
    : source_(source), descriptor_(descriptor) {}

// Releases the queue without shutting it down; the channel closes itself.
ZarnMediaStream::~ZarnMediaStream() = default;

HRESULT ZarnMediaStream::Create(ZarnMediaSource* source, IMFStreamDescriptor* descriptor,
                                ComPtr<ZarnMediaStream>* stream) {
  ComPtr<ZarnMediaStream> result = Make<ZarnMediaStream>(source, descriptor);
  if (!result) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateEventQueue(result->queue_.Put());
  if (FAILED(hr)) return hr;
  // A failed open keeps what it opened; destruction closes it.
  result->channel_ = Channel::OpenOrCreate();
  if (!result->channel_.is_open()) return E_FAIL;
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
  ComPtr<ZarnMediaSource> alive;
  {
    std::lock_guard lock(queue_mutex_);
    if (source_ != nullptr && source_->AddRefIfAlive()) {
      alive = ComPtr<ZarnMediaSource>::Adopt(source_);
    }
  }
  if (!alive) return MF_E_SHUTDOWN;
  return alive->QueryInterface(IidOf<IMFMediaSource>(), reinterpret_cast<void**>(source));
}

HRESULT ZarnMediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr || !descriptor_) return E_POINTER;
  return descriptor_.CopyTo(descriptor);
}

HRESULT ZarnMediaStream::RequestSample(IUnknown* token) {
  std::lock_guard lock(mutex_);
  // Samples only while started; after shutdown, MF_E_SHUTDOWN.
  if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
  if (state_ != State::kStarted) return MF_E_INVALIDREQUEST;
  ComPtr<IMFSample> sample;
  const HRESULT hr = BuildSample(sample.Put());
  if (FAILED(hr)) return hr;
  // Result ignored: a sample whose token could not be stored is still a frame.
  if (token != nullptr) sample->SetUnknown(MFSampleExtension_Token, token);
  // Not shut down under the mutex, so the queue is there.
  PROPVARIANT value = UnknownValue(sample.Get());
  const HRESULT queued = queue_->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
  PropVariantClear(&value);
  return queued;
}

HRESULT ZarnMediaStream::BuildSample(IMFSample** sample) {
  // Read afresh for every sample: the host may have changed the mode, the app the type.
  const VideoMode mode = channel_.mode();
  const ExtraMode size = SampleSize(descriptor_.Get(), mode.width, mode.height);
  const bool scaled = size.width != mode.width || size.height != mode.height;
  // Fits: the mode is effective, and the other sizes are at most 4K.
  const auto frame_bytes = static_cast<DWORD>(Nv12FrameSize(size.width, size.height));

  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr =
      MFCreate2DMediaBuffer(size.width, size.height, kPixelFormatNv12, FALSE, buffer.Put());
  if (FAILED(hr)) hr = MFCreateMemoryBuffer(frame_bytes, buffer.Put());
  if (FAILED(hr)) return hr;

  {
    const ScopedBufferLock lock(buffer.Get());
    if (FAILED(lock.result())) return lock.result();
    if (!scaled) {
      // Result ignored: black is as valid a sample as a copied frame.
      channel_.Fill(lock.data(), lock.max_length());
    } else {
      // The scaled frame is written whole or not at all.
      if (lock.max_length() < frame_bytes) return MF_E_BUFFERTOOSMALL;
      // Result ignored, as above.
      scaler_.Fill(channel_, size.width, size.height, lock.data());
    }
  }
  // Result ignored: it fails only for a buffer shorter than a frame, which
  // the fill has made all black; such a sample goes out as it is.
  buffer->SetCurrentLength(frame_bytes);

  ComPtr<IMFSample> result;
  hr = MFCreateSample(result.Put());
  if (FAILED(hr)) return hr;
  // A sample without its buffer carries no picture: that is a failure.
  hr = result->AddBuffer(buffer.Get());
  if (FAILED(hr)) return hr;

  // Synthetic times: one frame duration apart however requests are spaced.
  // Results ignored: setting a time only stores a value in a sample of our own.
  const LONGLONG duration = kOneSecond / mode.fps;
  result->SetSampleTime(next_sample_time_);
  result->SetSampleDuration(duration);
  next_sample_time_ += duration;
  *sample = result.Detach();
  return S_OK;
}

void ZarnMediaStream::OnSourceStarted(const PROPVARIANT& position) {
  std::lock_guard lock(mutex_);
  // A shut-down stream stays shut down; any other state may start (again).
  if (state_ == State::kShutDown) return;
  state_ = State::kStarted;
  next_sample_time_ = position.hVal.QuadPart;
  queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &position);
}

void ZarnMediaStream::Deactivate(State state, MediaEventType event) {
  std::lock_guard lock(mutex_);
  // A shut-down stream stays shut down and has no queue to announce on.
  if (state_ == State::kShutDown) return;
  state_ = state;
  queue_->QueueEventParamVar(event, GUID_NULL, S_OK, nullptr);
}

void ZarnMediaStream::OnSourceStopped() { Deactivate(State::kStopped, MEStreamStopped); }

void ZarnMediaStream::OnSourcePaused() { Deactivate(State::kPaused, MEStreamPaused); }

void ZarnMediaStream::OnSourceShutdown() {
  ComPtr<IMFMediaEventQueue> queue;
  std::lock_guard lock(mutex_);
  // Final, and safe to repeat: the channel and the queue go once.
  state_ = State::kShutDown;
  channel_.Close();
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
