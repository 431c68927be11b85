// EventQueue: the event queue behind MFCreateEventQueue, which media sources
// and streams use to implement IMFMediaEventGenerator.
//
// Any thread may queue and read events. GetEvent blocks on a condition
// variable; a BeginGetEvent request is answered on a worker thread (see
// work_queue.h) with a result that carries the event to EndGetEvent. One
// mutex guards the events, the pending request and the shut-down state;
// callbacks are never invoked while it is held.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standin/mf/live_objects.h"

namespace zarn::mf {

class EventQueue final
    : public ComObject<EventQueue, Interfaces<IMFMediaEventQueue>, IMFMediaEventQueue> {
 public:
  using LiveCounter = LiveObjects;

  // Builds an empty, running queue.
  static HRESULT Create(IMFMediaEventQueue** queue);

  EventQueue() = default;

  // IMFMediaEventQueue
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) override;
  HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extended_type,
                                               HRESULT status, const PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extended_type,
                                               HRESULT status, IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

 private:
  // If a request is pending and an event is queued, pairs them and hands the
  // pair to a worker. Called with mutex_ held through `lock`, which it releases.
  HRESULT DispatchLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable event_arrived_;
  std::deque<ComPtr<IMFMediaEvent>> events_;   // guarded by mutex_
  ComPtr<IMFAsyncCallback> pending_callback_;  // guarded by mutex_: BeginGetEvent waiting
  ComPtr<IUnknown> pending_state_;             // guarded by mutex_
  bool shut_down_ = false;                     // guarded by mutex_
};

}  // namespace zarn::mf
