// No cross-process wait on an address here: a wake on the shared word does
// nothing, and its sleepers look at it on a timer. The local word is waited
// on with WaitOnAddress, which wakes within the process.
//
// A look's sleep of a millisecond does not last a millisecond on Windows'
// default timer: WaitOnAddress and Sleep time out on the system's clock
// interrupt, 15.6 ms unless some process raised its rate, which would hold
// a frame up to 15 ms. So a look sleeps on a high-resolution waitable timer
// (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and later), which
// keeps to the time asked without raising the rate for the whole system as
// timeBeginPeriod does. Where that flag is refused (older systems; Wine may) a
// plain waitable timer stands in, at the system's own resolution.
#include "platform/shared_word_wait.h"

#include <algorithm>

#include "platform/platform.h"

namespace zarn::platform {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which not every SDK's headers name.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// Looks up to this long sleep on the timer: a clock interrupt's period.
constexpr auto kLongestTimedLook = std::chrono::milliseconds(16);

// Whole milliseconds, rounded up so that a short wait still sleeps.
DWORD Milliseconds(std::chrono::nanoseconds time) {
  if (time == kNoTimeout) return INFINITE;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(time).count();
  return static_cast<DWORD>(std::clamp<long long>(milliseconds, 0, INFINITE - 1));
}

// The calling thread's timer for looks, made on its first look and closed
// when the thread ends.
class LookTimer {
 public:
  LookTimer() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  LookTimer(const LookTimer&) = delete;
  LookTimer& operator=(const LookTimer&) = delete;
  ~LookTimer() {
    if (timer_ != nullptr) CloseHandle(timer_);
  }

  // Sleeps for `time`; false when there is no timer to sleep on.
  bool Sleep(std::chrono::nanoseconds time) {
    if (timer_ == nullptr) return false;
    // Relative times are negative, in 100-nanosecond units.
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<LONGLONG>(1, time.count() / 100);
    if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE timer_ = nullptr;
};

}  // namespace

void WakeWordWaiters(std::uint32_t*) {}

void SleepWhileWordIs(const std::uint32_t*, std::uint32_t, std::chrono::nanoseconds timeout) {
  if (timeout > std::chrono::nanoseconds::zero()) Sleep(1);
}

void SleepWhileWordsAre(const std::atomic<std::uint32_t>* local, std::uint32_t local_expected,
                        const std::uint32_t* shared, std::uint32_t,
                        std::chrono::nanoseconds timeout, std::chrono::nanoseconds look_interval) {
  if (local->load() != local_expected || timeout <= std::chrono::nanoseconds::zero()) return;
  const auto sleep = shared != nullptr ? std::min(timeout, look_interval) : timeout;
  // A look is short: on the timer, where a wake of the local word is seen
  // when it ends. Longer sleeps end on that wake.
  if (shared != nullptr && sleep < kLongestTimedLook) {
    thread_local LookTimer timer;
    if (timer.Sleep(sleep)) return;
  }
  // Returns at once when the word differs; a time-out is an answer too.
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(local), &local_expected,
                sizeof(local_expected), Milliseconds(sleep));
}

void WakeLocalWordWaiters(std::atomic<std::uint32_t>* local) { WakeByAddressAll(local); }

}  // namespace zarn::platform
