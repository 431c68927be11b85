// ZarnMediaStream: the camera's one video stream.
//
// The pipeline asks for samples one at a time with RequestSample; each request
// builds a new NV12 sample from the frame channel (the newest unconsumed frame,
// or black), gives it the next synthetic presentation time, and hands it over
// as an MEMediaSample event on the stream's own queue. Samples have the
// channel's mode, unless the app made another advertised size current: then
// each holds the frame scaled to that size (FrameScaler).
//
// Threads: calls arrive on platform worker threads. mutex_ serialises
// RequestSample with the source's state changes; the source takes its own
// mutex before this one and the stream never takes the source's. The event
// generator methods take only queue_mutex_, and only to pick up a reference
// to the queue, so a call racing Shutdown reaches the queue while it is alive
// (which then answers as a shut-down queue) or finds none (MF_E_SHUTDOWN).
#pragma once

#include <mutex>

#include "camera/frame_scaler.h"
#include "camera/module_lifetime.h"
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
  // own event queue and its own open of the frame channel. E_OUTOFMEMORY, the
  // queue's failure, or E_FAIL when the channel cannot be opened.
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
  // Unless shut down: stopped or paused, then MEStreamStopped or MEStreamPaused.
  void OnSourceStopped();
  void OnSourcePaused();
  // Shut down for good: the channel closed, the queue shut down and dropped.
  void OnSourceShutdown();
  // The source is being destroyed: GetMediaSource answers MF_E_SHUTDOWN from now on.
  void OnSourceDestroyed();

 private:
  ~ZarnMediaStream() override;

  // The queue while the stream holds it; null after shutdown.
  ComPtr<IMFMediaEventQueue> Queue();
  // A new sample of the channel's newest frame or black. Called with mutex_ held.
  HRESULT BuildSample(IMFSample** sample);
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

  // Written under both mutexes, read under either.
  std::mutex queue_mutex_;
  ComPtr<IMFMediaEventQueue> queue_;
};

}  // namespace zarn
