#include "platform/posix/stoppable_word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/shared_word_wait.h"

namespace zarn::platform {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the stop word is a plain 32-bit word to the kernel");

// Whether the kernel turned futex_waitv down; then it is not asked again.
std::atomic<bool> waitv_missing{false};

}  // namespace

void SleepWhileWordIsUnlessStopped(const std::uint32_t* word, std::uint32_t expected,
                                   const std::atomic<std::uint32_t>* stop,
                                   std::chrono::nanoseconds timeout,
                                   std::chrono::nanoseconds fallback_timeout) {
  if (stop->load() != 0 || timeout <= std::chrono::nanoseconds::zero()) return;
  if (!waitv_missing.load(std::memory_order_relaxed)) {
    // futex_waitv takes an absolute time on the clock it is given.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto deadline =
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + timeout;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
    const timespec until{static_cast<time_t>(seconds.count()),
                         static_cast<long>((deadline - seconds).count())};
    futex_waitv waiters[2] = {};
    // The channel's word is shared between processes; the stop word is ours.
    waiters[0].uaddr = reinterpret_cast<std::uintptr_t>(word);
    waiters[0].val = expected;
    waiters[0].flags = FUTEX_32;
    waiters[1].uaddr = reinterpret_cast<std::uintptr_t>(stop);
    waiters[1].val = 0;
    waiters[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    // The index of the word woken; at once EAGAIN when a word is not as
    // expected, and EFAULT when the channel's page is gone: either way the
    // caller looks again.
    if (syscall(SYS_futex_waitv, waiters, 2, 0, &until, CLOCK_MONOTONIC) >= 0 || errno == EAGAIN ||
        errno == ETIMEDOUT || errno == EINTR || errno == EFAULT) {
      return;
    }
    // ENOSYS, or a kernel that takes no private word here (EINVAL).
    waitv_missing.store(true, std::memory_order_relaxed);
  }
  SleepWhileWordIs(word, expected, std::min(timeout, fallback_timeout));
}

void RaiseStopWord(std::atomic<std::uint32_t>* stop) {
  stop->store(1);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(stop), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace zarn::platform
