// The rate frames were sent at, over the last second: each send's time is kept
// in a fixed ring, so measuring allocates nothing per frame.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace zarn::producer {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes one frame sent at `when` (not earlier than the one before).
  void Add(Clock::time_point when);

  // Frames noted in the second up to `now`.
  double PerSecond(Clock::time_point now) const;

 private:
  // More than the fastest rate the host takes (60 fps), so a second fits.
  static constexpr std::size_t kCapacity = 256;
  std::array<Clock::time_point, kCapacity> times_{};
  std::size_t count_ = 0;  // noted so far, of which the last kCapacity are kept
};

}  // namespace zarn::producer
