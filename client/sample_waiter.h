// Waiting for a stream's next MEMediaSample as any Media Foundation client
// waits: BeginGetEvent, and the event taken in the callback on the platform's
// worker thread. The other events before it (MEStreamStarted and the like)
// are passed over; an MEError, or a queue that fails, ends the wait with its
// status.
//
// Threads: Begin, Take and Wait on the client's thread, one wait at a time;
// Invoke on a worker thread; `arrived` is called there, without the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn::client {

class SampleWaiter final
    : public ComObject<SampleWaiter, Interfaces<IMFAsyncCallback>, IMFAsyncCallback> {
 public:
  // `arrived` (may be empty) is called once the sample, or the failure, is in.
  explicit SampleWaiter(std::function<void()> arrived) : arrived_(std::move(arrived)) {}

  // Waits for the next sample of `stream`; the failure of BeginGetEvent.
  HRESULT Begin(IMFMediaEventGenerator* stream);

  // The sample that came, taken: S_OK; MF_E_NO_EVENTS_AVAILABLE while none
  // has (or it was taken); the failure that ended the wait.
  HRESULT Take(ComPtr<IMFSample>* sample);

  // True once the sample, or the failure, is in.
  bool arrived();

  // Take, waiting up to `timeout` for the sample.
  HRESULT Wait(std::chrono::nanoseconds timeout, ComPtr<IMFSample>* sample);

  // Lets go of the stream; a callback that still comes is passed over, and
  // one under way is waited for.
  void Cancel();

  // IMFAsyncCallback
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  ~SampleWaiter() override = default;
  // Ends the wait with `status` (and `sample` on S_OK).
  void Arrive(HRESULT status, ComPtr<IMFSample> sample);

  const std::function<void()> arrived_;
  std::mutex invoke_mutex_;  // held by Invoke throughout, and by Cancel
  std::mutex mutex_;
  std::condition_variable came_;
  ComPtr<IMFMediaEventGenerator> stream_;      // guarded by mutex_: while waiting
  ComPtr<IMFSample> sample_;                   // guarded by mutex_
  HRESULT status_ = MF_E_NO_EVENTS_AVAILABLE;  // guarded by mutex_
};

}  // namespace zarn::client
