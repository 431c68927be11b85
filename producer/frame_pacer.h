// Frame timing for the producer library and zarn-feed: when each frame is due
// and the timestamp it carries, both computed from the frame's index alone.
//
// Every deadline is an absolute time from one start on a steady clock, never a
// sleep per frame, so a late frame does not push back the frames after it and
// nothing drifts however long the feed runs.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::producer {

// `index` frames' worth of `unit` at `numerator`/`denominator` frames per
// second, rounded down; exact for any index.
std::uint64_t FrameOffset(std::uint64_t index, std::uint64_t unit, std::uint32_t numerator,
                          std::uint32_t denominator);

// The packet timestamp of frame `index`: its offset in 100 ns units.
inline std::uint64_t FrameTimestamp(std::uint64_t index, std::uint32_t numerator,
                                    std::uint32_t denominator) {
  return FrameOffset(index, 10'000'000, numerator, denominator);
}

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Frame 0 is due at `start`.
  FramePacer(std::uint32_t numerator, std::uint32_t denominator, Clock::time_point start)
      : numerator_(numerator), denominator_(denominator), start_(start) {}

  // When frame `index` is due.
  Clock::time_point Deadline(std::uint64_t index) const {
    return start_ +
           std::chrono::nanoseconds(FrameOffset(index, 1'000'000'000, numerator_, denominator_));
  }

  // Sleeps until frame `index` is due; returns at once when it is already.
  void WaitFor(std::uint64_t index) const;

 private:
  std::uint32_t numerator_;
  std::uint32_t denominator_;
  Clock::time_point start_;
};

}  // namespace zarn::producer
