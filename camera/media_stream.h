// ZarnMediaStream: the camera's one video stream, a live one.
//
// The pipeline asks for samples with RequestSample, which returns at once; as
// Media Foundation asks of a live source, the stream sends MEMediaSample when
// the next sample is available (SampleSchedule says when): as soon as the
// producer publishes a frame the camera has not delivered, or black at the
// mode's rate while no producer is active or the active one has gone silent.
// Each sample is built when it is due from the frame channel (the newest
// unconsumed frame, or black), gets the next synthetic presentation time and
// its request's token. Requests are answered in the order they came, each
// with a sample of its own; Stop, Pause and Shutdown drop those still
// waiting. Samples have the channel's mode, unless the app made another
// advertised size current: then each holds the frame scaled to that size
// (FrameScaler).
//
// Threads: calls arrive on platform worker threads, and never wait for a
// frame. The stream's own thread (server_) waits for frames only: it sleeps
// on the channel's doorbell (platform/shared_word_wait.h) while a request
// waits or one was just answered, and otherwise on a word of its own that
// requests and commands raise, without a timeout. Black at the mode's rate
// is timed by a Media Foundation work item (MFScheduleWorkItemEx, cancelled
// by Stop, Pause and Shutdown outside the mutex, since the platform may wait
// for the item's callback, which takes it), so a camera without frames wakes
// no thread of its own: the sample is built on the work queue's thread. mutex_
// serialises RequestSample, the source's state changes, the work item and
// the building of each sample; the source takes its own mutex before this
// one and the stream never takes the source's. The event generator methods
// take only queue_mutex_, and only to pick up a reference to the queue, so
// a call racing Shutdown reaches the queue while it is alive (which then
// answers as a shut-down queue) or finds none (MF_E_SHUTDOWN).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "camera/frame_scaler.h"
#include "camera/module_lifetime.h"
#include "camera/sample_schedule.h"
#include "channel/channel.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn {

class ZarnMediaSource;

class ZarnMediaStream final
    : public ComObject<ZarnMediaStream,
                       Interfaces<IMFMediaStream, IMFMediaEventGenerator, IMFMediaStream2>,
                       IMFMediaStream2> {
 public:
  using LiveCounter = ModuleObjects;

  // A stream of `source` (not owned) for stream 0 of `descriptor`, with its
  // own event queue, its own open of the frame channel and its own thread.
  // E_OUTOFMEMORY (no thread either), the queue's failure, or E_FAIL when the
  // channel cannot be opened.
  static HRESULT Create(ZarnMediaSource* source, IMFStreamDescriptor* descriptor,
                        ComPtr<ZarnMediaStream>* stream);

  ZarnMediaStream(ZarnMediaSource* source, IMFStreamDescriptor* descriptor);

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended_type, HRESULT status,
                                       const PROPVARIANT* value) override;

  // IMFMediaStream
  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) override;
  HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* token) override;

  // IMFMediaStream2, which the camera service asks of every stream
  // (media_stream_state.cpp): the stream's started, stopped or paused state,
  // under the mutex. Setting it queues no event; both answer MF_E_SHUTDOWN
  // after the source's Shutdown.
  HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) override;
  HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) override;

  // For the source, each under the stream's mutex.
  // Unless shut down: started, timed from `position` (VT_I8), MEStreamStarted.
  void OnSourceStarted(const PROPVARIANT& position);
  // Unless shut down: stopped or paused, the waiting requests dropped, then
  // MEStreamStopped or MEStreamPaused.
  void OnSourceStopped();
  void OnSourcePaused();
  // Shut down for good: the waiting requests dropped, the channel closed, the
  // queue shut down and dropped; returns once the stream's thread has ended.
  void OnSourceShutdown();
  // The source is being destroyed: GetMediaSource answers MF_E_SHUTDOWN from now on.
  void OnSourceDestroyed();

 private:
  class SampleTimer;

  ~ZarnMediaStream() override;

  // What the oldest waiting request would get if answered at `now`.
  struct Look {
    SampleSchedule::Clock::time_point now;
    std::optional<ChannelState> channel;
    bool frame_due = false;  // a frame waits for it
    SampleSchedule::Clock::time_point black_due;

    bool black_due_now() const { return !frame_due && now >= black_due; }
  };
  // What the stream's thread sleeps on until it looks again.
  struct NextLook {
    const std::uint32_t* write_count = nullptr;  // the channel's doorbell; null: none
    std::uint32_t seen = 0;                      // the write count looked at
    std::chrono::nanoseconds timeout{};
    std::chrono::nanoseconds look_interval{};  // where the doorbell cannot be slept on
  };

  // The queue while the stream holds it; null after shutdown.
  ComPtr<IMFMediaEventQueue> Queue();
  // The stream's thread: answers frames as they come, until shut down or destroyed.
  void Serve();
  // Looks at the channel for the oldest request. Called with mutex_ held.
  Look LookNow();
  // Answers the waiting requests that are due, oldest first, then has the
  // work item time the next black sample. The stream's thread (`frames_only`)
  // leaves black to the work item while one is armed. The last look, and
  // whether it answered any. Called with mutex_ held.
  Look AnswerDue(bool frames_only, bool* answered);
  // What the stream's thread sleeps on after `look`, and notes it in
  // watching_. Called with mutex_ held.
  NextLook SleepAfter(const Look& look, bool answered);
  // Whether the stream's thread must watch the doorbell for a waiting
  // request and does not (as after the work item saw a producer come).
  // Called with mutex_ held.
  bool ThreadMustLookAgain(const Look& look) const;
  // The work item `result` fell due: answers what is due. Called by SampleTimer.
  void OnTimer(IMFAsyncResult* result);
  // Schedules the work item for `due` unless one is armed no later. Called with mutex_ held.
  void ArmTimer(SampleSchedule::Clock::time_point due);
  // Forgets the armed work item: its key, for the caller to cancel once it
  // has let go of the mutex; nothing when none is armed. Called with mutex_ held.
  std::optional<MFWORKITEM_KEY> TakeTimer();
  // Builds the oldest waiting request's sample and queues it, or MEError
  // when it cannot be built. Called with mutex_ held.
  void AnswerOldest();
  // A new sample of the channel's newest frame or black. Called with mutex_ held.
  HRESULT BuildSample(IMFSample** sample);
  // Drops the requests that wait and forgets their work item (TakeTimer):
  // none gets a sample. Called with mutex_ held.
  [[nodiscard]] std::optional<MFWORKITEM_KEY> DropRequests();
  // Has the stream's thread look again.
  void Wake();
  // Ends the stream's thread (it must have been told to end) and waits for it.
  void JoinServer();
  // Where the source's commands have left the stream. Only kStarted takes
  // sample requests; kShutDown is final.
  enum class State { kStopped, kStarted, kPaused, kShutDown };

  void Deactivate(State state, MediaEventType event);

  ZarnMediaSource* source_;  // not owned; guarded by queue_mutex_, cleared by OnSourceDestroyed
  const ComPtr<IMFStreamDescriptor> descriptor_;

  std::mutex mutex_;
  State state_ = State::kStopped;  // guarded by mutex_
  LONGLONG next_sample_time_ = 0;  // guarded by mutex_
  Channel channel_;                // guarded by mutex_; closed by shutdown
  FrameScaler scaler_;             // guarded by mutex_
  // The tokens of the requests that wait, oldest first (null: none given).
  std::deque<ComPtr<IUnknown>> requests_;  // guarded by mutex_
  // Guarded by mutex_; made anew by every Start.
  SampleSchedule schedule_{kDefaultVideoMode.fps, SampleSchedule::Clock::now()};
  bool ending_ = false;  // guarded by mutex_: the stream is being destroyed
  // What the stream's thread sleeps on: the doorbell, and whether it looks
  // at the write count where it cannot sleep on it. Guarded by mutex_.
  bool watching_ = false;
  bool looking_ = false;

  // The work item that times the next black sample: its result (null: none
  // armed), key and time. Guarded by mutex_.
  ComPtr<SampleTimer> timer_;  // its callback, made by Create
  ComPtr<IMFAsyncResult> timer_result_;
  MFWORKITEM_KEY timer_key_ = 0;
  SampleSchedule::Clock::time_point timer_due_;

  // Raised for every request and command; the stream's thread sleeps on it.
  std::atomic<std::uint32_t> wakes_{0};
  std::thread server_;  // started by Create, ended by shutdown or destruction

  // Written under both mutexes, read under either.
  std::mutex queue_mutex_;
  ComPtr<IMFMediaEventQueue> queue_;
};

}  // namespace zarn
