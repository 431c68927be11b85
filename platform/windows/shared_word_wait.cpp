// No cross-process wait on an address here: waking is left to time.
#include "platform/shared_word_wait.h"

#include "platform/platform.h"

namespace zarn::platform {

void WakeWordWaiters(std::uint32_t*) {}

void SleepWhileWordIs(const std::uint32_t*, std::uint32_t, std::chrono::nanoseconds timeout) {
  if (timeout > std::chrono::nanoseconds::zero()) Sleep(1);
}

}  // namespace zarn::platform
