// Worker threads for asynchronous callbacks. Several workers, so that a
// callback which waits for another callback to run does not stall the process.
#include "platform/posix/mf/work_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"

namespace zarn::mf {
namespace {

class Workers {
 public:
  Workers() {
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
  }

  // Runs what is still queued, then stops the threads (at process exit).
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Put(ComPtr<IMFAsyncCallback> callback, ComPtr<IMFAsyncResult> result) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(Item{std::move(callback), std::move(result)});
    }
    wake_.notify_one();
  }

 private:
  static constexpr int kThreads = 3;

  struct Item {
    ComPtr<IMFAsyncCallback> callback;
    ComPtr<IMFAsyncResult> result;
  };

  void Run() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        if (items_.empty()) return;
        item = std::move(items_.front());
        items_.pop_front();
      }
      // What Invoke returns is the callback's own business.
      item.callback->Invoke(item.result.Get());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::vector<std::thread> threads_;
};

Workers& TheWorkers() {
  static Workers workers;
  return workers;
}

}  // namespace

HRESULT PutWorkItem(IMFAsyncCallback* callback, IMFAsyncResult* result) {
  if (callback == nullptr || result == nullptr) return E_POINTER;
  try {
    TheWorkers().Put(ComPtr<IMFAsyncCallback>(callback), ComPtr<IMFAsyncResult>(result));
  } catch (...) {
    // No thread or no memory for the queue: the platform would fail the same way.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace zarn::mf
