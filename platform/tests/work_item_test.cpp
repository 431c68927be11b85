// Scheduled work items as Media Foundation documents them: the callback runs
// once after -Timeout milliseconds, with the result it was scheduled with
// and the caller's state, and a cancelled item is never run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zarn::ComPtr;

// Records each Invoke: when, on which thread, with which result and state.
class TimedCallback final
    : public zarn::ComObject<TimedCallback, zarn::Interfaces<IMFAsyncCallback>, IMFAsyncCallback> {
 public:
  struct Call {
    Clock::time_point at;
    std::thread::id thread;
    IMFAsyncResult* result;  // compared only
    IUnknown* state;         // compared only
  };

  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(
        {Clock::now(), std::this_thread::get_id(), result, result->GetStateNoAddRef()});
    called_.notify_all();
    return S_OK;
  }

  // The calls once there are `count`, waiting a generous limit for them.
  std::vector<Call> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    called_.wait_for(lock, 10s, [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  ~TimedCallback() override = default;

  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<Call> calls_;
};

TEST(WorkItemTest, AScheduledCallbackRunsOnceAfterItsTimeoutWithTheCallersState) {
  const ComPtr<TimedCallback> callback = zarn::Make<TimedCallback>();
  ComPtr<IMFAttributes> state;
  ASSERT_EQ(MFCreateAttributes(state.Put(), 0), S_OK);
  const auto scheduled = Clock::now();
  MFWORKITEM_KEY key = 0;
  ASSERT_EQ(MFScheduleWorkItem(callback.Get(), state.Get(), -50, &key), S_OK);
  const auto calls = callback->WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  // Timers keep to the system's clock, which may round a little: not early
  // by more than that.
  EXPECT_GE(calls[0].at - scheduled, 40ms);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  ComPtr<IUnknown> identity;
  ASSERT_EQ(state.As(&identity), S_OK);
  EXPECT_EQ(calls[0].state, identity.Get());
  // Once run, it is run no more, and there is nothing left to cancel.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(callback->WaitFor(1).size(), 1u);
  EXPECT_TRUE(FAILED(MFCancelWorkItem(key)));
}

TEST(WorkItemTest, TheExtendedFormInvokesTheResultsCallbackWithThatResult) {
  const ComPtr<TimedCallback> callback = zarn::Make<TimedCallback>();
  ComPtr<IMFAsyncResult> result;
  ASSERT_EQ(MFCreateAsyncResult(nullptr, callback.Get(), nullptr, result.Put()), S_OK);
  MFWORKITEM_KEY key = 0;
  ASSERT_EQ(MFScheduleWorkItemEx(result.Get(), -20, &key), S_OK);
  const auto calls = callback->WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, result.Get());
}

TEST(WorkItemTest, ACancelledItemNeverRunsAndItsNeighboursDo) {
  const ComPtr<TimedCallback> cancelled = zarn::Make<TimedCallback>();
  const ComPtr<TimedCallback> kept = zarn::Make<TimedCallback>();
  MFWORKITEM_KEY cancelled_key = 0, kept_key = 0;
  ASSERT_EQ(MFScheduleWorkItem(cancelled.Get(), nullptr, -100, &cancelled_key), S_OK);
  ASSERT_EQ(MFScheduleWorkItem(kept.Get(), nullptr, -200, &kept_key), S_OK);
  EXPECT_NE(cancelled_key, kept_key);
  ASSERT_EQ(MFCancelWorkItem(cancelled_key), S_OK);
  // The later item has run: the cancelled one's time has long passed.
  EXPECT_EQ(kept->WaitFor(1).size(), 1u);
  EXPECT_TRUE(cancelled->WaitFor(0).empty());
}

TEST(WorkItemTest, ItemsRunInTheOrderTheirTimesComeNotTheOrderTheyWereScheduled) {
  const ComPtr<TimedCallback> callback = zarn::Make<TimedCallback>();
  std::vector<ComPtr<IMFAttributes>> states(3);
  const INT64 timeouts[] = {-150, -30, -90};
  for (std::size_t i = 0; i < states.size(); ++i) {
    ASSERT_EQ(MFCreateAttributes(states[i].Put(), 0), S_OK);
    MFWORKITEM_KEY key = 0;
    ASSERT_EQ(MFScheduleWorkItem(callback.Get(), states[i].Get(), timeouts[i], &key), S_OK);
  }
  const auto calls = callback->WaitFor(3);
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t call = 0; call < 3; ++call) {
    const std::size_t expected = std::vector<std::size_t>{1, 2, 0}[call];
    ComPtr<IUnknown> identity;
    ASSERT_EQ(states[expected].As(&identity), S_OK);
    EXPECT_EQ(calls[call].state, identity.Get()) << "call " << call;
  }
}

}  // namespace
