#include "service/loop_executor.h"

#include <utility>
#include <vector>

#include "service/loop_timer.h"

namespace zarn::service {

LoopExecutor::LoopExecutor(pw_loop* loop) : loop_(loop), loop_thread_(std::this_thread::get_id()) {
  posted_ = pw_loop_add_event(loop_, &LoopExecutor::OnPosted, this);
  timer_ = pw_loop_add_timer(loop_, &LoopExecutor::OnTimer, this);
  // Without both sources the worker threads keep the work.
  if (posted_ != nullptr && timer_ != nullptr) mf::SetWorkQueueExecutor(this);
}

LoopExecutor::~LoopExecutor() {
  // From here the work queue calls this no more, and what it posted here
  // does nothing when run: dropped with the sources.
  mf::SetWorkQueueExecutor(nullptr);
  if (timer_ != nullptr) pw_loop_destroy_source(loop_, timer_);
  if (posted_ != nullptr) pw_loop_destroy_source(loop_, posted_);
}

void LoopExecutor::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    now_.push_back(std::move(work));
  }
  // Safe from any thread; on the loop's own, it is seen on the next turn
  // without a sleep.
  pw_loop_signal_event(loop_, posted_);
}

void LoopExecutor::PostAfter(std::chrono::nanoseconds delay, std::function<void()> work) {
  const auto due = Clock::now() + delay;
  const bool on_loop = std::this_thread::get_id() == loop_thread_;
  {
    std::lock_guard lock(mutex_);
    later_.emplace(due, std::move(work));
    if (armed_for_ && *armed_for_ <= due) return;
    armed_for_ = due;
    // The timer is the loop's to set: another thread asks the loop.
    if (!on_loop) rearm_ = true;
  }
  if (on_loop) {
    ArmTimerAt(loop_, timer_, due);
  } else {
    pw_loop_signal_event(loop_, posted_);
  }
}

void LoopExecutor::OnPosted(void* self, std::uint64_t) {
  auto* executor = static_cast<LoopExecutor*>(self);
  std::deque<std::function<void()>> ready;
  bool rearm = false;
  {
    std::lock_guard lock(executor->mutex_);
    ready.swap(executor->now_);
    rearm = std::exchange(executor->rearm_, false);
  }
  if (rearm) executor->Rearm();
  // What these post runs on a later turn.
  for (auto& work : ready) work();
}

void LoopExecutor::OnTimer(void* self, std::uint64_t) {
  auto* executor = static_cast<LoopExecutor*>(self);
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(executor->mutex_);
    const auto now = Clock::now();
    auto end = executor->later_.upper_bound(now);
    for (auto item = executor->later_.begin(); item != end; ++item) {
      due.push_back(std::move(item->second));
    }
    executor->later_.erase(executor->later_.begin(), end);
    executor->armed_for_.reset();
  }
  for (auto& work : due) work();
  executor->Rearm();
}

void LoopExecutor::Rearm() {
  std::optional<Clock::time_point> soonest;
  {
    std::lock_guard lock(mutex_);
    if (!later_.empty()) soonest = later_.begin()->first;
    armed_for_ = soonest;
    rearm_ = false;
  }
  if (soonest) {
    ArmTimerAt(loop_, timer_, *soonest);
  } else {
    DisarmTimer(loop_, timer_);
  }
}

}  // namespace zarn::service
