// The event queue: events in arrival order, read synchronously or through
// one outstanding asynchronous request, with the platform's result codes.
#include "platform/standin/mf/event_queue.h"

#include <utility>

#include "platform/standin/mf/async_result.h"
#include "platform/standin/mf/media_event.h"
#include "platform/standin/mf/work_queue.h"

namespace zarn::mf {

HRESULT EventQueue::Create(IMFMediaEventQueue** queue) {
  if (queue == nullptr) return E_POINTER;
  ComPtr<EventQueue> created = Make<EventQueue>();
  if (!created) return E_OUTOFMEMORY;
  *queue = created.Detach();
  return S_OK;
}

HRESULT EventQueue::GetEvent(DWORD flags, IMFMediaEvent** event) {
  if (event == nullptr) return E_POINTER;
  std::unique_lock lock(mutex_);
  if (shut_down_) return MF_E_SHUTDOWN;
  // Reading synchronously while an asynchronous request waits would steal its event.
  if (pending_callback_) return MF_E_MULTIPLE_SUBSCRIBERS;
  if (events_.empty() && (flags & MF_EVENT_FLAG_NO_WAIT) != 0) return MF_E_NO_EVENTS_AVAILABLE;
  event_arrived_.wait(lock, [this] { return shut_down_ || !events_.empty(); });
  if (shut_down_) return MF_E_SHUTDOWN;
  *event = events_.front().Detach();
  events_.pop_front();
  return S_OK;
}

HRESULT EventQueue::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  if (callback == nullptr) return E_INVALIDARG;
  std::unique_lock lock(mutex_);
  if (shut_down_) return MF_E_SHUTDOWN;
  if (pending_callback_) {
    if (pending_callback_.Get() != callback) return MF_E_MULTIPLE_SUBSCRIBERS;
    return pending_state_.Get() == state ? MF_S_MULTIPLE_BEGIN : MF_E_MULTIPLE_BEGIN;
  }
  pending_callback_ = ComPtr<IMFAsyncCallback>(callback);
  pending_state_ = ComPtr<IUnknown>(state);
  return DispatchLocked(lock);
}

HRESULT EventQueue::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  if (result == nullptr || event == nullptr) return E_POINTER;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return MF_E_SHUTDOWN;
  }
  // The event travels in the result as its object (see DispatchLocked).
  ComPtr<IUnknown> object;
  HRESULT hr = result->GetObject(object.Put());
  if (FAILED(hr)) return E_INVALIDARG;
  ComPtr<IMFMediaEvent> delivered;
  hr = object->QueryInterface(IidOf<IMFMediaEvent>(), delivered.PutVoid());
  if (FAILED(hr)) return E_INVALIDARG;
  *event = delivered.Detach();
  return S_OK;
}

HRESULT EventQueue::QueueEvent(IMFMediaEvent* event) {
  if (event == nullptr) return E_POINTER;
  std::unique_lock lock(mutex_);
  if (shut_down_) return MF_E_SHUTDOWN;
  events_.push_back(ComPtr<IMFMediaEvent>(event));
  event_arrived_.notify_one();
  return DispatchLocked(lock);
}

HRESULT EventQueue::QueueEventParamVar(MediaEventType type, REFGUID extended_type, HRESULT status,
                                       const PROPVARIANT* value) {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return MF_E_SHUTDOWN;
  }
  // The event keeps its own copy of the value; the caller still owns `value`.
  ComPtr<IMFMediaEvent> event;
  const HRESULT hr = MediaEvent::Create(type, extended_type, status, value, event.Put());
  if (FAILED(hr)) return hr;
  return QueueEvent(event.Get());
}

HRESULT EventQueue::QueueEventParamUnk(MediaEventType type, REFGUID extended_type, HRESULT status,
                                       IUnknown* object) {
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = object;  // copied, with a reference of the event's own
  return QueueEventParamVar(type, extended_type, status, &value);
}

HRESULT EventQueue::Shutdown() {
  std::deque<ComPtr<IMFMediaEvent>> dropped;
  ComPtr<IMFAsyncCallback> dropped_callback;
  ComPtr<IUnknown> dropped_state;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return MF_E_SHUTDOWN;
    shut_down_ = true;
    dropped.swap(events_);
    // A request still waiting is dropped without being invoked.
    dropped_callback = std::move(pending_callback_);
    dropped_state = std::move(pending_state_);
  }
  event_arrived_.notify_all();
  // What was dropped is released here, outside the lock.
  return S_OK;
}

HRESULT EventQueue::DispatchLocked(std::unique_lock<std::mutex>& lock) {
  if (!pending_callback_ || events_.empty()) return S_OK;
  ComPtr<IMFMediaEvent> event = std::move(events_.front());
  events_.pop_front();
  ComPtr<IMFAsyncCallback> callback = std::move(pending_callback_);
  ComPtr<IUnknown> state = std::move(pending_state_);
  lock.unlock();

  ComPtr<IMFAsyncResult> result;
  HRESULT hr = AsyncResult::Create(event.Get(), callback.Get(), state.Get(), result.Put());
  if (SUCCEEDED(hr)) hr = PutWorkItem(callback.Get(), result.Get());
  if (FAILED(hr)) {
    // Put everything back as it was, so the request can still be answered.
    lock.lock();
    events_.push_front(std::move(event));
    if (!pending_callback_) {
      pending_callback_ = std::move(callback);
      pending_state_ = std::move(state);
    }
  }
  return hr;
}

}  // namespace zarn::mf

extern "C" HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue) {
  return zarn::mf::EventQueue::Create(queue);
}
