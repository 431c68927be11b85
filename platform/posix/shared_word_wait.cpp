// A futex without FUTEX_PRIVATE_FLAG: the kernel keys it by the page's backing
// object and offset, so waiters and wakers in different processes that map
// the same block meet on the same word. The local word is a private futex;
// both at once through futex_waitv (Linux 5.16).
#include "platform/shared_word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zarn::platform {
namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the local word is a plain 32-bit word to the kernel");

// Whether the kernel turned futex_waitv down; then it is not asked again.
std::atomic<bool> waitv_missing{false};

timespec Timespec(std::chrono::nanoseconds time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((time - seconds).count())};
}

std::uint32_t* Word(const std::atomic<std::uint32_t>* local) {
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(local));
}

// Sleeps on the local word alone for `timeout` at most (kNoTimeout: none).
void SleepOnLocalWord(const std::atomic<std::uint32_t>* local, std::uint32_t expected,
                      std::chrono::nanoseconds timeout) {
  const timespec relative = Timespec(timeout);
  syscall(SYS_futex, Word(local), FUTEX_WAIT_PRIVATE, expected,
          timeout == kNoTimeout ? nullptr : &relative, nullptr, 0);
}

}  // namespace

void WakeWordWaiters(std::uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void SleepWhileWordIs(const std::uint32_t* word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return;
  const timespec relative = Timespec(timeout);
  // Fails at once (EAGAIN) when the word is no longer `expected`, and with
  // EFAULT when its page is gone; either way the caller looks again.
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void SleepWhileWordsAre(const std::atomic<std::uint32_t>* local, std::uint32_t local_expected,
                        const std::uint32_t* shared, std::uint32_t shared_expected,
                        std::chrono::nanoseconds timeout, std::chrono::nanoseconds look_interval) {
  if (local->load() != local_expected || timeout <= std::chrono::nanoseconds::zero()) return;
  if (shared == nullptr) return SleepOnLocalWord(local, local_expected, timeout);
  if (!waitv_missing.load(std::memory_order_relaxed)) {
    // futex_waitv takes an absolute time on the clock it is given, or none.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec until = timeout == kNoTimeout
                               ? timespec{}
                               : Timespec(std::chrono::seconds(now.tv_sec) +
                                          std::chrono::nanoseconds(now.tv_nsec) + timeout);
    futex_waitv waiters[2] = {};
    waiters[0].uaddr = reinterpret_cast<std::uintptr_t>(shared);
    waiters[0].val = shared_expected;
    waiters[0].flags = FUTEX_32;
    waiters[1].uaddr = reinterpret_cast<std::uintptr_t>(local);
    waiters[1].val = local_expected;
    waiters[1].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    // The index of the word woken; at once EAGAIN when a word is not as
    // expected, and EFAULT when the shared word's page is gone: either way
    // the caller looks again.
    if (syscall(SYS_futex_waitv, waiters, 2, 0, timeout == kNoTimeout ? nullptr : &until,
                CLOCK_MONOTONIC) >= 0 ||
        errno == EAGAIN || errno == ETIMEDOUT || errno == EINTR || errno == EFAULT) {
      return;
    }
    // ENOSYS, or a kernel that takes no private word here (EINVAL).
    waitv_missing.store(true, std::memory_order_relaxed);
  }
  SleepOnLocalWord(local, local_expected, std::min(timeout, look_interval));
}

void WakeLocalWordWaiters(std::atomic<std::uint32_t>* local) {
  syscall(SYS_futex, Word(local), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zarn::platform
