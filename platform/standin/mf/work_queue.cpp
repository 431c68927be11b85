// The queue of work items and where they run: worker threads by default,
// several so that a callback which waits for another callback to run does
// not stall the process; or an installed executor's loop.
#include "platform/standin/mf/work_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/standin/mf/async_result.h"
#include "platform/standin/mf/work_queue_executor.h"

namespace zarn::mf {
namespace {

using Clock = std::chrono::steady_clock;

struct Item {
  ComPtr<IMFAsyncCallback> callback;
  ComPtr<IMFAsyncResult> result;

  // What Invoke returns is the callback's own business.
  void Run() const { callback->Invoke(result.Get()); }
};

class WorkQueue {
 public:
  WorkQueue() = default;
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Runs what is still ready, then stops the threads (at process exit).
  ~WorkQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void Put(Item item) {
    std::lock_guard lock(mutex_);
    if (executor_ == nullptr) StartWorkers();
    ready_.push_back(std::move(item));
    if (executor_ == nullptr) {
      wake_.notify_one();
      return;
    }
    try {
      PostReady();
    } catch (...) {
      // Not posted: not queued either, so the caller may put it again.
      ready_.pop_back();
      throw;
    }
  }

  MFWORKITEM_KEY Schedule(Item item, std::chrono::nanoseconds delay) {
    std::lock_guard lock(mutex_);
    if (executor_ == nullptr) StartWorkers();
    const MFWORKITEM_KEY key = next_key_++;
    scheduled_.emplace(key, Scheduled{Clock::now() + delay, std::move(item)});
    if (executor_ == nullptr) {
      // A worker's sleep may end later than this item is due.
      wake_.notify_one();
      return key;
    }
    try {
      PostScheduled(key, delay);
    } catch (...) {
      scheduled_.erase(key);
      throw;
    }
    return key;
  }

  bool Cancel(MFWORKITEM_KEY key) {
    // Released after the lock: a release may run a destructor that schedules.
    std::optional<Item> dropped;
    {
      std::lock_guard lock(mutex_);
      const auto found = scheduled_.find(key);
      if (found == scheduled_.end()) return false;
      dropped = std::move(found->second.item);
      scheduled_.erase(found);
    }
    return true;
  }

  void SetExecutor(WorkQueueExecutor* executor) {
    std::lock_guard lock(mutex_);
    executor_ = executor;
    // What the previous executor still has to run now does nothing.
    ++generation_;
    if (executor_ == nullptr) {
      try {
        if (!ready_.empty() || !scheduled_.empty()) StartWorkers();
      } catch (const std::system_error&) {
        // No thread now: what waits runs once a later item starts one.
      }
      wake_.notify_all();
      return;
    }
    // What waits goes to the new executor.
    for (std::size_t i = 0; i < ready_.size(); ++i) PostReady();
    const auto now = Clock::now();
    for (const auto& [key, scheduled] : scheduled_) {
      PostScheduled(key, std::max<Clock::duration>(scheduled.due - now, Clock::duration::zero()));
    }
  }

 private:
  static constexpr int kThreads = 3;

  struct Scheduled {
    Clock::time_point due;
    Item item;
  };

  // Called with mutex_ held. Throws std::system_error when no thread can be
  // started; the threads started stay.
  void StartWorkers() {
    while (threads_.size() < kThreads) threads_.emplace_back([this] { Work(); });
  }

  // The executor runs the oldest ready item. Called with mutex_ held.
  void PostReady() {
    executor_->Post([this, generation = generation_] {
      std::optional<Item> item;
      {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || ready_.empty()) return;
        item = std::move(ready_.front());
        ready_.pop_front();
      }
      item->Run();
    });
  }

  // The executor runs the item of `key` after `delay`, unless it was
  // cancelled by then. Called with mutex_ held.
  void PostScheduled(MFWORKITEM_KEY key, std::chrono::nanoseconds delay) {
    executor_->PostAfter(delay, [this, generation = generation_, key] {
      std::optional<Item> item;
      {
        std::lock_guard lock(mutex_);
        const auto found = scheduled_.find(key);
        if (generation != generation_ || found == scheduled_.end()) return;
        item = std::move(found->second.item);
        scheduled_.erase(found);
      }
      item->Run();
    });
  }

  // Moves the scheduled items that are due into ready_, soonest first, and
  // says when the next one falls due. Called with mutex_ held.
  std::optional<Clock::time_point> TakeDue(Clock::time_point now) {
    std::vector<std::pair<Clock::time_point, MFWORKITEM_KEY>> due;
    std::optional<Clock::time_point> next;
    for (const auto& [key, scheduled] : scheduled_) {
      if (scheduled.due <= now) {
        due.emplace_back(scheduled.due, key);
      } else if (!next || scheduled.due < *next) {
        next = scheduled.due;
      }
    }
    std::sort(due.begin(), due.end());
    for (const auto& [when, key] : due) {
      const auto found = scheduled_.find(key);
      ready_.push_back(std::move(found->second.item));
      scheduled_.erase(found);
    }
    return next;
  }

  // A worker thread: runs ready and due items while no executor is installed.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (executor_ == nullptr) {
        const std::optional<Clock::time_point> next = TakeDue(Clock::now());
        if (!ready_.empty()) {
          Item item = std::move(ready_.front());
          ready_.pop_front();
          lock.unlock();
          item.Run();
          // Released before the lock is taken again, as Cancel does.
          item = Item{};
          lock.lock();
          continue;
        }
        if (stopping_) return;
        if (next) {
          wake_.wait_until(lock, *next);
          continue;
        }
      } else if (stopping_) {
        return;
      }
      wake_.wait(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> ready_;                         // guarded by mutex_
  std::map<MFWORKITEM_KEY, Scheduled> scheduled_;  // guarded by mutex_
  MFWORKITEM_KEY next_key_ = 1;                    // guarded by mutex_
  WorkQueueExecutor* executor_ = nullptr;          // guarded by mutex_
  std::uint64_t generation_ = 0;                   // guarded by mutex_: bumped by each SetExecutor
  bool stopping_ = false;                          // guarded by mutex_
  std::vector<std::thread> threads_;               // guarded by mutex_
};

WorkQueue& TheWorkQueue() {
  static WorkQueue queue;
  return queue;
}

}  // namespace

HRESULT PutWorkItem(IMFAsyncCallback* callback, IMFAsyncResult* result) {
  if (callback == nullptr || result == nullptr) return E_POINTER;
  try {
    TheWorkQueue().Put(Item{ComPtr<IMFAsyncCallback>(callback), ComPtr<IMFAsyncResult>(result)});
  } catch (...) {
    // No thread or no memory for the queue: the platform would fail the same way.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ScheduleWorkItem(IMFAsyncCallback* callback, IMFAsyncResult* result,
                         std::chrono::nanoseconds delay, MFWORKITEM_KEY* key) {
  if (callback == nullptr || result == nullptr) return E_POINTER;
  try {
    const MFWORKITEM_KEY scheduled = TheWorkQueue().Schedule(
        Item{ComPtr<IMFAsyncCallback>(callback), ComPtr<IMFAsyncResult>(result)}, delay);
    if (key != nullptr) *key = scheduled;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CancelWorkItem(MFWORKITEM_KEY key) {
  return TheWorkQueue().Cancel(key) ? S_OK : MF_E_NOT_FOUND;
}

void SetWorkQueueExecutor(WorkQueueExecutor* executor) { TheWorkQueue().SetExecutor(executor); }

}  // namespace zarn::mf

namespace {

// Milliseconds to wait, from the platform's negative timeout; a timeout of
// zero or more has passed already.
std::chrono::nanoseconds Delay(INT64 timeout) {
  return std::chrono::milliseconds(timeout < 0 ? -timeout : 0);
}

}  // namespace

extern "C" HRESULT MFScheduleWorkItemEx(IMFAsyncResult* result, INT64 timeout,
                                        MFWORKITEM_KEY* key) {
  // The callback is the one the result was made with (MFCreateAsyncResult).
  auto* ours = dynamic_cast<zarn::mf::AsyncResult*>(result);
  if (ours == nullptr || ours->Callback() == nullptr) return E_INVALIDARG;
  return zarn::mf::ScheduleWorkItem(ours->Callback(), result, Delay(timeout), key);
}

extern "C" HRESULT MFScheduleWorkItem(IMFAsyncCallback* callback, IUnknown* state, INT64 timeout,
                                      MFWORKITEM_KEY* key) {
  if (callback == nullptr) return E_INVALIDARG;
  zarn::ComPtr<IMFAsyncResult> result;
  const HRESULT hr = zarn::mf::AsyncResult::Create(nullptr, callback, state, result.Put());
  if (FAILED(hr)) return hr;
  return zarn::mf::ScheduleWorkItem(callback, result.Get(), Delay(timeout), key);
}

extern "C" HRESULT MFCancelWorkItem(MFWORKITEM_KEY key) { return zarn::mf::CancelWorkItem(key); }
