/*
 * Keeps a one-place mailbox for a stream's sample, filled on a worker thread and emptied by the
 * client. Begin clears it and asks for one event; Invoke asks again after each event that does not
 * end the wait, and Arrive stores the outcome for Take. status_ is also the state:
 * MF_E_NO_EVENTS_AVAILABLE means nothing is in. Where both mutexes are held, invoke_mutex_ is
 * taken first.
 */
#include "client/sample_waiter.h"

#include "camera/event_value.h"

namespace zarn::client {

HRESULT SampleWaiter::Begin(IMFMediaEventGenerator* stream) {
  {
    std::lock_guard lock(mutex_);
    stream_ = ComPtr<IMFMediaEventGenerator>(stream);
    sample_.Reset();
    status_ = MF_E_NO_EVENTS_AVAILABLE;
  }
  // Asked for only after the state is reset and mutex_ released: a callback may come at once, and
  // it needs stream_ and that lock.
  const HRESULT hr = stream->BeginGetEvent(this, nullptr);
  if (FAILED(hr)) Cancel();
  return hr;
}

HRESULT SampleWaiter::Take(ComPtr<IMFSample>* sample) {
  std::lock_guard lock(mutex_);
  const HRESULT status = status_;
  // Taken once: the next sample is another request's.
  if (status == S_OK) {
    *sample = std::move(sample_);
    status_ = MF_E_NO_EVENTS_AVAILABLE;
  }
  return status;
}

bool SampleWaiter::arrived() {
  std::lock_guard lock(mutex_);
  return status_ != MF_E_NO_EVENTS_AVAILABLE;
}

HRESULT SampleWaiter::Wait(std::chrono::nanoseconds timeout, ComPtr<IMFSample>* sample) {
  {
    std::unique_lock lock(mutex_);
    came_.wait_for(lock, timeout, [this] { return status_ != MF_E_NO_EVENTS_AVAILABLE; });
  }
  return Take(sample);
}

void SampleWaiter::Cancel() {
  // Waits for a callback under way: none calls `arrived` once this returns.
  std::lock_guard invoking(invoke_mutex_);
  std::lock_guard lock(mutex_);
  stream_.Reset();
}

HRESULT SampleWaiter::GetParameters(DWORD*, DWORD*) { return E_NOTIMPL; }

HRESULT SampleWaiter::Invoke(IMFAsyncResult* result) {
  std::lock_guard invoking(invoke_mutex_);
  ComPtr<IMFMediaEventGenerator> stream;
  {
    std::lock_guard lock(mutex_);
    stream = stream_;
  }
  if (!stream) return S_OK;  // cancelled
  ComPtr<IMFMediaEvent> event;
  HRESULT hr = stream->EndGetEvent(result, event.Put());
  if (FAILED(hr)) return Arrive(hr, {}), S_OK;
  MediaEventType type = MEUnknown;
  event->GetType(&type);
  HRESULT status = S_OK;
  event->GetStatus(&status);
  if (type == MEMediaSample) {
    ComPtr<IMFSample> sample = EventObject<IMFSample>(event.Get());
    const HRESULT carried = sample ? S_OK : E_UNEXPECTED;
    Arrive(carried, std::move(sample));
  } else if (type == MEError) {
    // An MEError that carries a success status must still end as a failure, or Take would report
    // S_OK with no sample.
    Arrive(FAILED(status) ? status : E_FAIL, {});
  } else if (FAILED(hr = stream->BeginGetEvent(this, nullptr))) {
    Arrive(hr, {});
  }
  return S_OK;
}

void SampleWaiter::Arrive(HRESULT status, ComPtr<IMFSample> sample) {
  {
    std::lock_guard lock(mutex_);
    stream_.Reset();
    sample_ = std::move(sample);
    status_ = status;
  }
  came_.notify_all();
  // Invoke still holds invoke_mutex_ here, so arrived_ may call Take but must not call Cancel,
  // which would lock it again.
  if (arrived_) arrived_();
}

}  // namespace zarn::client
