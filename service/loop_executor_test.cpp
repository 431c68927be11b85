// The platform's work items on a PipeWire loop: event callbacks and scheduled
// items run on the loop's thread, and only when the loop runs; a cancelled
// item never runs; once the executor goes, what waited runs on the
// platform's worker threads.
#include "service/loop_executor.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace zarn::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Notes the thread and time of each Invoke.
class Recorder final : public ComObject<Recorder, Interfaces<IMFAsyncCallback>, IMFAsyncCallback> {
 public:
  struct Call {
    std::thread::id thread;
    Clock::time_point at;
  };

  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::this_thread::get_id(), Clock::now()});
    called_.notify_all();
    return S_OK;
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits a generous limit for a call, with no loop run here.
  bool WaitForCall() {
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, 10s, [this] { return !calls_.empty(); });
  }

 private:
  ~Recorder() override = default;

  std::mutex mutex_;
  std::condition_variable called_;
  std::vector<Call> calls_;
};

class LoopExecutorTest : public ::testing::Test {
 protected:
  LoopExecutorTest() {
    pw_init(nullptr, nullptr);
    loop_ = pw_loop_new(nullptr);
  }
  ~LoopExecutorTest() override {
    if (loop_ != nullptr) pw_loop_destroy(loop_);
    pw_deinit();
  }

  // Runs the loop on this thread until `done`, or for a generous limit.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 10s;
    pw_loop_enter(loop_);
    while (!done() && Clock::now() < deadline) pw_loop_iterate(loop_, 10);
    pw_loop_leave(loop_);
    return done();
  }

  // An event queue whose next event `recorder` waits for; the event is
  // queued from another thread.
  static ComPtr<IMFMediaEventQueue> EventFromAnotherThread(Recorder* recorder) {
    ComPtr<IMFMediaEventQueue> queue;
    EXPECT_EQ(MFCreateEventQueue(queue.Put()), S_OK);
    EXPECT_EQ(queue->BeginGetEvent(recorder, nullptr), S_OK);
    std::thread([&] {
      EXPECT_EQ(queue->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, nullptr), S_OK);
    }).join();
    return queue;
  }

  pw_loop* loop_ = nullptr;
};

TEST_F(LoopExecutorTest, CallbacksAndScheduledItemsRunOnTheLoopsThreadWhenItRuns) {
  ASSERT_NE(loop_, nullptr);
  LoopExecutor executor(loop_);
  const ComPtr<Recorder> event = Make<Recorder>();
  const ComPtr<Recorder> scheduled = Make<Recorder>();
  const ComPtr<IMFMediaEventQueue> queue = EventFromAnotherThread(event.Get());
  std::thread([&] {
    MFWORKITEM_KEY key = 0;
    EXPECT_EQ(MFScheduleWorkItem(scheduled.Get(), nullptr, -20, &key), S_OK);
  }).join();
  // Nobody else runs them: the loop has not run yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(event->calls().empty());
  EXPECT_TRUE(scheduled->calls().empty());
  ASSERT_TRUE(RunUntil([&] { return !event->calls().empty() && !scheduled->calls().empty(); }));
  EXPECT_EQ(event->calls()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(scheduled->calls()[0].thread, std::this_thread::get_id());

  // Scheduled on the loop's own thread: run there once its time has come.
  const ComPtr<Recorder> later = Make<Recorder>();
  const auto start = Clock::now();
  MFWORKITEM_KEY key = 0;
  ASSERT_EQ(MFScheduleWorkItem(later.Get(), nullptr, -40, &key), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !later->calls().empty(); }));
  EXPECT_GE(later->calls()[0].at - start, 40ms);
  EXPECT_EQ(later->calls()[0].thread, std::this_thread::get_id());
  queue->Shutdown();
}

TEST_F(LoopExecutorTest, ACancelledItemNeverRuns) {
  ASSERT_NE(loop_, nullptr);
  LoopExecutor executor(loop_);
  const ComPtr<Recorder> cancelled = Make<Recorder>();
  const ComPtr<Recorder> kept = Make<Recorder>();
  MFWORKITEM_KEY cancelled_key = 0, kept_key = 0;
  ASSERT_EQ(MFScheduleWorkItem(cancelled.Get(), nullptr, -20, &cancelled_key), S_OK);
  ASSERT_EQ(MFScheduleWorkItem(kept.Get(), nullptr, -80, &kept_key), S_OK);
  ASSERT_EQ(MFCancelWorkItem(cancelled_key), S_OK);
  ASSERT_TRUE(RunUntil([&] { return !kept->calls().empty(); }));
  EXPECT_TRUE(cancelled->calls().empty());
  EXPECT_EQ(MFCancelWorkItem(kept_key), MF_E_NOT_FOUND) << "it has run";
}

TEST_F(LoopExecutorTest, OnceTheExecutorGoesWhatWaitedRunsOnTheWorkers) {
  ASSERT_NE(loop_, nullptr);
  auto executor = std::make_unique<LoopExecutor>(loop_);
  const ComPtr<Recorder> event = Make<Recorder>();
  const ComPtr<Recorder> scheduled = Make<Recorder>();
  const ComPtr<IMFMediaEventQueue> queue = EventFromAnotherThread(event.Get());
  MFWORKITEM_KEY key = 0;
  ASSERT_EQ(MFScheduleWorkItem(scheduled.Get(), nullptr, -50, &key), S_OK);
  // Posted to the loop, which never ran them.
  executor.reset();
  ASSERT_TRUE(event->WaitForCall());
  ASSERT_TRUE(scheduled->WaitForCall());
  EXPECT_NE(event->calls()[0].thread, std::this_thread::get_id());
  EXPECT_NE(scheduled->calls()[0].thread, std::this_thread::get_id());
  // The loop without the executor's sources runs on, and nothing posted
  // there runs an item again.
  pw_loop_enter(loop_);
  pw_loop_iterate(loop_, 0);
  pw_loop_leave(loop_);
  EXPECT_EQ(event->calls().size(), 1u);
  EXPECT_EQ(scheduled->calls().size(), 1u);
  queue->Shutdown();
}

}  // namespace
}  // namespace zarn::service
