// Arming a PipeWire loop timer with std::chrono durations.
#pragma once

#include <pipewire/loop.h>

#include <algorithm>
#include <chrono>

namespace zarn::service {

inline timespec ToTimespec(std::chrono::nanoseconds time) {
  return timespec{static_cast<time_t>(time.count() / 1000000000),
                  static_cast<long>(time.count() % 1000000000)};
}

// Fires first after `first`, then every `interval` (zero: once).
inline void ArmTimer(pw_loop* loop, spa_source* timer, std::chrono::nanoseconds first,
                     std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero()) {
  timespec value = ToTimespec(first);
  timespec period = ToTimespec(interval);
  pw_loop_update_timer(loop, timer, &value, &period, false);
}

// Fires once at `when`, on the steady clock (CLOCK_MONOTONIC, as the loop's
// timers); at once when that has passed.
inline void ArmTimerAt(pw_loop* loop, spa_source* timer,
                       std::chrono::steady_clock::time_point when) {
  // Zero would disarm the timer: the clock's epoch stands for "already".
  timespec value = ToTimespec(std::max<std::chrono::nanoseconds>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()),
      std::chrono::nanoseconds(1)));
  timespec once{};
  pw_loop_update_timer(loop, timer, &value, &once, true);
}

inline void DisarmTimer(pw_loop* loop, spa_source* timer) {
  pw_loop_update_timer(loop, timer, nullptr, nullptr, false);
}

}  // namespace zarn::service
