#include "camera/media_stream.h"

#include <new>
#include <system_error>

#include "camera/event_value.h"
#include "camera/media_source.h"
#include "camera/media_types.h"
#include "platform/scoped_buffer_lock.h"
#include "platform/shared_word_wait.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

constexpr LONGLONG kOneSecond = 10000000;  // in 100-nanosecond units

// How the stream learns of a frame where the system cannot sleep on the
// channel's write count across processes (Windows): it looks at the count
// this often while a request waits on an active producer. A look is the read
// of one word, so a millisecond costs little and adds at most that to a
// frame's way (the look sleeps on a high-resolution timer: see
// platform/windows/shared_word_wait.cpp); an idle camera (no producer) does
// not look at all, and its black samples come from the work item. Looking
// was chosen over a named event that producers signal after each frame
// because it asks nothing of producers: every host and producer, built
// before this camera or after, is found the same way, and there is no
// second named object whose namespace, security and lifetime must follow the
// block's (session or global, made by the host or by the camera service).
// The look runs on the stream's own thread, the one that waits for frames on
// Linux too, so that both builds share one serving loop that shutdown can
// end and wait for.
constexpr auto kLookInterval = std::chrono::milliseconds(1);

// Cancels the work item of `key`, if any. Never under the stream's mutex:
// the platform may wait for the item's callback under way (Wine does), and
// that takes the mutex. Result ignored: an item that runs anyway finds
// itself replaced (OnTimer).
void CancelWorkItem(std::optional<MFWORKITEM_KEY> key) {
  if (key) MFCancelWorkItem(*key);
}

}  // namespace

// The work item's callback. It holds no reference to the stream: a pending
// item must not keep a stream alive that its owners let go, and the stream
// cancels its item when it goes. Invoke reaches the stream while it lives.
class ZarnMediaStream::SampleTimer final
    : public ComObject<SampleTimer, Interfaces<IMFAsyncCallback>, IMFAsyncCallback> {
 public:
  using LiveCounter = ModuleCallbacks;

  explicit SampleTimer(ZarnMediaStream* stream) : stream_(stream) {}

  // The stream is being destroyed: an Invoke from now on does nothing.
  void Detach() {
    std::lock_guard lock(mutex_);
    stream_ = nullptr;
  }

  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ComPtr<ZarnMediaStream> alive;
    {
      std::lock_guard lock(mutex_);
      if (stream_ != nullptr && stream_->AddRefIfAlive()) {
        alive = ComPtr<ZarnMediaStream>::Adopt(stream_);
      }
    }
    if (alive) alive->OnTimer(result);
    return S_OK;
  }

 private:
  ~SampleTimer() override = default;

  std::mutex mutex_;
  ZarnMediaStream* stream_;  // guarded by mutex_; cleared by Detach
};

ZarnMediaStream::ZarnMediaStream(ZarnMediaSource* source, IMFStreamDescriptor* descriptor)
    : source_(source), descriptor_(descriptor) {}

// Ends the thread, releases the queue without shutting it down; the channel
// closes itself.
ZarnMediaStream::~ZarnMediaStream() {
  std::optional<MFWORKITEM_KEY> armed;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    armed = TakeTimer();
  }
  CancelWorkItem(armed);
  // Without the mutex: an Invoke under way takes it.
  if (timer_) timer_->Detach();
  JoinServer();
}

HRESULT ZarnMediaStream::Create(ZarnMediaSource* source, IMFStreamDescriptor* descriptor,
                                ComPtr<ZarnMediaStream>* stream) {
  ComPtr<ZarnMediaStream> result = Make<ZarnMediaStream>(source, descriptor);
  if (!result) return E_OUTOFMEMORY;
  const HRESULT hr = MFCreateEventQueue(result->queue_.Put());
  if (FAILED(hr)) return hr;
  result->timer_ = Make<SampleTimer>(result.Get());
  if (!result->timer_) return E_OUTOFMEMORY;
  // A failed open keeps what it opened; destruction closes it.
  result->channel_ = Channel::OpenOrCreate();
  if (!result->channel_.is_open()) return E_FAIL;
  try {
    result->server_ = std::thread(&ZarnMediaStream::Serve, result.Get());
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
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
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Samples only while started; after shutdown, MF_E_SHUTDOWN.
    if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
    if (state_ != State::kStarted) return MF_E_INVALIDREQUEST;
    // The sample follows when it is due; the caller never waits for a frame.
    try {
      requests_.emplace_back(token);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // A frame waiting: the thread answers. Otherwise the work item times
    // the black sample (at once when due), and the thread, which watches
    // the doorbell after an answer, needs no wake for a client that reads on.
    const Look look = LookNow();
    if (!look.frame_due) ArmTimer(look.black_due);
    wake = look.frame_due || (look.black_due_now() && !timer_result_) || ThreadMustLookAgain(look);
  }
  if (wake) Wake();
  return S_OK;
}

std::optional<MFWORKITEM_KEY> ZarnMediaStream::DropRequests() {
  requests_.clear();
  return TakeTimer();
}

void ZarnMediaStream::Wake() {
  wakes_.fetch_add(1);
  platform::WakeLocalWordWaiters(&wakes_);
}

void ZarnMediaStream::JoinServer() {
  Wake();
  if (server_.joinable()) server_.join();
}

void ZarnMediaStream::Serve() {
  std::unique_lock lock(mutex_);
  while (!ending_ && state_ != State::kShutDown) {
    // Read before looking: a request or command that comes after the look
    // ends the sleep at once.
    const std::uint32_t wakes = wakes_.load();
    bool answered = false;
    const Look look = AnswerDue(true, &answered);
    const NextLook sleep = SleepAfter(look, answered);
    lock.unlock();
    platform::SleepWhileWordsAre(&wakes_, wakes, sleep.write_count, sleep.seen, sleep.timeout,
                                 sleep.look_interval);
    lock.lock();
  }
}

ZarnMediaStream::Look ZarnMediaStream::LookNow() {
  const auto now = SampleSchedule::Clock::now();
  std::optional<ChannelState> channel = channel_.ReadState();
  schedule_.Observe(channel, now);
  return {now, std::move(channel), schedule_.FrameDue(), schedule_.BlackDue()};
}

ZarnMediaStream::Look ZarnMediaStream::AnswerDue(bool frames_only, bool* answered) {
  Look look = LookNow();
  // The work item armed answers black when it runs; without one (it could
  // not be scheduled) the thread does.
  auto due = [&] {
    return look.frame_due || (look.black_due_now() && !(frames_only && timer_result_));
  };
  while (state_ == State::kStarted && !requests_.empty() && due()) {
    AnswerOldest();
    schedule_.Delivered(look.now);
    *answered = true;
    look = LookNow();
  }
  if (state_ == State::kStarted && !requests_.empty()) ArmTimer(look.black_due);
  return look;
}

ZarnMediaStream::NextLook ZarnMediaStream::SleepAfter(const Look& look, bool answered) {
  const bool started = state_ == State::kStarted;
  const bool waiting = started && !requests_.empty();
  // A client that reads on asks again at once: after an answer the thread
  // watches the doorbell as though a request waited, so that the request
  // needs no wake (RequestSample), until a frame comes or the request would
  // get black. Otherwise it sleeps until a request or command wakes it.
  const bool lingering = started && answered && !waiting;
  watching_ = (waiting || lingering) && look.channel.has_value();
  // Where the system cannot sleep on the write count, frames are looked for
  // only while a producer is active: an idle camera's thread never wakes.
  looking_ = watching_ && schedule_.producer_active();
  // The work item times black; the thread only when it could not be armed,
  // and the end of its lingering.
  const bool timed = lingering || (waiting && !timer_result_);
  const std::chrono::nanoseconds timeout =
      timed ? std::max<std::chrono::nanoseconds>(look.black_due - look.now,
                                                 std::chrono::nanoseconds(1))
            : platform::kNoTimeout;
  if (!watching_) return {nullptr, 0, timeout, timeout};
  return {&channel_.header()->write_count, look.channel->write_count, timeout,
          looking_ ? std::chrono::nanoseconds(kLookInterval) : timeout};
}

bool ZarnMediaStream::ThreadMustLookAgain(const Look& look) const {
  if (state_ != State::kStarted || requests_.empty() || !look.channel) return false;
  return !watching_ || (look.channel->producer_active && !looking_);
}

void ZarnMediaStream::OnTimer(IMFAsyncResult* result) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // An item cancelled too late to stop it, or replaced by a sooner one.
    if (result != timer_result_.Get()) return;
    timer_result_.Reset();
    if (state_ != State::kStarted) return;
    bool answered = false;
    const Look look = AnswerDue(false, &answered);
    // A producer that came since: the thread looks for its frames.
    wake = ThreadMustLookAgain(look);
  }
  if (wake) Wake();
}

void ZarnMediaStream::ArmTimer(SampleSchedule::Clock::time_point due) {
  // One armed for sooner stays: when it comes, nothing is due, and the
  // next is armed then. So frames arriving on time cost no rescheduling.
  // One armed for later is left to find itself replaced (OnTimer): it is
  // not cancelled under the mutex.
  if (timer_result_ && timer_due_ <= due) return;
  timer_result_.Reset();
  ComPtr<IMFAsyncResult> result;
  if (FAILED(MFCreateAsyncResult(nullptr, timer_.Get(), nullptr, result.Put()))) return;
  // In whole milliseconds, rounded up: an item early by a fraction would
  // find nothing due and be armed again.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
      std::max<SampleSchedule::Clock::duration>(due - SampleSchedule::Clock::now(), {}));
  MFWORKITEM_KEY key = 0;
  // Negative: from now. Without the item the thread times black (SleepAfter).
  if (FAILED(MFScheduleWorkItemEx(result.Get(), -static_cast<INT64>(delay.count()), &key))) return;
  timer_result_ = std::move(result);
  timer_key_ = key;
  timer_due_ = due;
}

std::optional<MFWORKITEM_KEY> ZarnMediaStream::TakeTimer() {
  if (!timer_result_) return std::nullopt;
  timer_result_.Reset();
  return timer_key_;
}

void ZarnMediaStream::AnswerOldest() {
  const ComPtr<IUnknown> token = std::move(requests_.front());
  requests_.pop_front();
  // Started under the mutex, so the queue is there. The results of the event
  // calls are not examined: a sample that cannot be queued is dropped, and
  // its time is not given again.
  ComPtr<IMFSample> sample;
  const HRESULT hr = BuildSample(sample.Put());
  if (FAILED(hr)) {
    // The request cannot be answered; the pipeline hears why, as from any source.
    queue_->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
    return;
  }
  // Result ignored: a sample whose token could not be stored is still a frame.
  if (token) sample->SetUnknown(MFSampleExtension_Token, token.Get());
  PROPVARIANT value = UnknownValue(sample.Get());
  queue_->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &value);
  PropVariantClear(&value);
}

HRESULT ZarnMediaStream::BuildSample(IMFSample** sample) {
  // Read afresh for every sample: the host may have changed the mode, the app the type.
  const VideoMode mode = channel_.mode();
  const VideoSize size = SampleSize(descriptor_.Get(), mode.width, mode.height);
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
  // Silence and the rate are weighed from here.
  schedule_ = SampleSchedule(channel_.mode().fps, SampleSchedule::Clock::now());
  queue_->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &position);
  Wake();
}

void ZarnMediaStream::Deactivate(State state, MediaEventType event) {
  std::optional<MFWORKITEM_KEY> armed;
  {
    std::lock_guard lock(mutex_);
    // A shut-down stream stays shut down and has no queue to announce on.
    if (state_ == State::kShutDown) return;
    state_ = state;
    // Media Foundation drops a source's pending requests when it stops or
    // pauses: no sample follows the event.
    armed = DropRequests();
    queue_->QueueEventParamVar(event, GUID_NULL, S_OK, nullptr);
  }
  CancelWorkItem(armed);
  Wake();
}

void ZarnMediaStream::OnSourceStopped() { Deactivate(State::kStopped, MEStreamStopped); }

void ZarnMediaStream::OnSourcePaused() { Deactivate(State::kPaused, MEStreamPaused); }

void ZarnMediaStream::OnSourceShutdown() {
  std::optional<MFWORKITEM_KEY> armed;
  {
    ComPtr<IMFMediaEventQueue> queue;
    std::lock_guard lock(mutex_);
    // Final, and safe to repeat: the requests, the channel and the queue go once.
    state_ = State::kShutDown;
    armed = DropRequests();
    channel_.Close();
    {
      std::lock_guard queue_lock(queue_mutex_);
      queue = std::move(queue_);
    }
    if (queue) queue->Shutdown();
  }
  CancelWorkItem(armed);
  // The thread takes the mutex to see the shutdown: waited for without it.
  JoinServer();
}

void ZarnMediaStream::OnSourceDestroyed() {
  std::lock_guard lock(queue_mutex_);
  source_ = nullptr;
}

}  // namespace zarn
