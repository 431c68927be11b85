// The rate frames were sent at, over the last second: each send's time is kept
// in a fixed ring, so measuring allocates nothing per frame.
//
// Counting the sends of the last second reads a steady 30 fps sender as 30 or
// 31, as jitter moves a send across the second's edge. The rate is therefore
// the mean period of the sends in the second, which jitter moves by a
// fraction of a frame; a sender that has gone quiet for longer than a period
// counts the quiet time too, so its rate falls away as sending stops.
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

  // Frames per second over the second up to `now`: 0 with no send in it, 1
  // with one, else the sends' intervals per second of the time they span (to
  // a period before `now`, when the last send is older than that).
  double PerSecond(Clock::time_point now) const;

 private:
  // More than the fastest rate the host takes (60 fps), so a second fits; a
  // faster sender is measured over the part of the second the ring holds.
  static constexpr std::size_t kCapacity = 256;
  std::array<Clock::time_point, kCapacity> times_{};
  std::size_t count_ = 0;  // noted so far, of which the last kCapacity are kept
};

}  // namespace zarn::producer
