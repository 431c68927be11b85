// Arming a PipeWire loop timer with std::chrono durations.
#pragma once

#include <pipewire/loop.h>

#include <chrono>

namespace zarn::service {

// Fires first after `first`, then every `interval` (zero: once).
inline void ArmTimer(pw_loop* loop, spa_source* timer, std::chrono::nanoseconds first,
                     std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero()) {
  auto to_timespec = [](std::chrono::nanoseconds time) {
    return timespec{static_cast<time_t>(time.count() / 1000000000),
                    static_cast<long>(time.count() % 1000000000)};
  };
  timespec value = to_timespec(first);
  timespec period = to_timespec(interval);
  pw_loop_update_timer(loop, timer, &value, &period, false);
}

inline void DisarmTimer(pw_loop* loop, spa_source* timer) {
  pw_loop_update_timer(loop, timer, nullptr, nullptr, false);
}

}  // namespace zarn::service
