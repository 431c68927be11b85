// A futex without FUTEX_PRIVATE_FLAG: the kernel keys it by the page's backing
// object and offset, so waiters and wakers in different processes that map
// the same block meet on the same word.
#include "platform/shared_word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace zarn::platform {

void WakeWordWaiters(std::uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void SleepWhileWordIs(const std::uint32_t* word, std::uint32_t expected,
                      std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec relative{static_cast<time_t>(seconds.count()),
                          static_cast<long>((timeout - seconds).count())};
  // Fails at once (EAGAIN) when the word is no longer `expected`, and with
  // EFAULT when its page is gone; either way the caller looks again.
  syscall(SYS_futex, word, FUTEX_WAIT, expected, &relative, nullptr, 0);
}

}  // namespace zarn::platform
