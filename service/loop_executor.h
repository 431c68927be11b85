// Runs the platform's work items (Media Foundation callbacks: the samples'
// arrival through BeginGetEvent, the camera's timer for black samples) on
// the service's main loop instead of the stand-in's worker threads
// (platform/standin/mf/work_queue_executor.h). The camera service does its
// work on that loop anyway: a sample that arrives there needs no thread to
// hand it over, and an idle camera's black sample costs the loop one wake.
//
// Nothing that runs on the loop may wait for a work item, which would need
// the loop: the camera client waits for events by polling (Start) or not at
// all (the node takes a sample once it is in).
//
// Threads: made and destroyed on the loop's thread, the loop not running
// anything else then; Post and PostAfter from any thread.
#pragma once

#include <pipewire/loop.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/standin/mf/work_queue_executor.h"

namespace zarn::service {

class LoopExecutor final : public mf::WorkQueueExecutor {
 public:
  // Installs itself as the work queue's executor on `loop`.
  explicit LoopExecutor(pw_loop* loop);
  LoopExecutor(const LoopExecutor&) = delete;
  LoopExecutor& operator=(const LoopExecutor&) = delete;
  // Uninstalls itself (what waits goes to the platform's worker threads),
  // then removes its sources from the loop, which must still be there.
  ~LoopExecutor() override;

  void Post(std::function<void()> work) override;
  void PostAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;

 private:
  using Clock = std::chrono::steady_clock;

  static void OnPosted(void* self, std::uint64_t count);
  static void OnTimer(void* self, std::uint64_t expirations);
  // Sets the timer for the soonest delayed work. On the loop's thread.
  void Rearm();

  pw_loop* loop_;
  const std::thread::id loop_thread_;
  spa_source* posted_ = nullptr;  // signalled for work to run now
  spa_source* timer_ = nullptr;   // for the soonest delayed work

  std::mutex mutex_;
  std::deque<std::function<void()>> now_;                          // guarded by mutex_
  std::multimap<Clock::time_point, std::function<void()>> later_;  // guarded by mutex_
  // The time the timer is set for, or to be set for by the loop; guarded by mutex_.
  std::optional<Clock::time_point> armed_for_;
  bool rearm_ = false;  // guarded by mutex_: PostAfter on another thread wants a sooner time
};

}  // namespace zarn::service
