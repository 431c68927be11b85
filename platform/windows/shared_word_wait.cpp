// No cross-process wait on an address here: a wake on the shared word does
// nothing, and its sleepers look at it on a timer. The local word is waited
// on with WaitOnAddress, which wakes within the process.
#include "platform/shared_word_wait.h"

#include <algorithm>

#include "platform/platform.h"

namespace zarn::platform {
namespace {

// Whole milliseconds, rounded up so that a short wait still sleeps.
DWORD Milliseconds(std::chrono::nanoseconds time) {
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(time).count();
  return static_cast<DWORD>(std::clamp<long long>(milliseconds, 0, INFINITE - 1));
}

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
  // Returns at once when the word differs; a time-out is an answer too.
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(local), &local_expected,
                sizeof(local_expected), Milliseconds(sleep));
}

void WakeLocalWordWaiters(std::atomic<std::uint32_t>* local) { WakeByAddressAll(local); }

}  // namespace zarn::platform
