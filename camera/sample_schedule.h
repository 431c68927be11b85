// When the stream answers the oldest sample request that waits: the rules of a
// live camera, apart from the thread that follows them (media_stream.h).
//
// A request is answered as soon as an active producer publishes a frame the
// camera has not delivered (the newest; each frame once). While no producer
// is active, or the active one has been silent far longer than jitter
// explains (StallLimit), requests get black at the mode's rate: one frame
// period after the previous sample. A request made after Start waits for the
// active producer's next frame in the same way, so a consumer that starts
// does not open on black.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "channel/channel.h"

namespace zarn {

class SampleSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // How long an active producer may be silent before the rate takes over:
  // three frame periods, and never under a second.
  static Clock::duration StallLimit(std::uint32_t fps);

  // A schedule at `fps` whose first request is weighed from `start`.
  SampleSchedule(std::uint32_t fps, Clock::time_point start);

  // What the channel's header said at `now` (nothing: there is no header to
  // go by, as without a producer). Takes the mode's frame rate, and notes
  // when the producer last published.
  void Observe(const std::optional<ChannelState>& state, Clock::time_point now);

  // True when the last look found a frame for the oldest request: an active
  // producer published it, the camera has not taken it, and no sample was
  // delivered on it already (a slot that yields black is not tried twice).
  bool FrameDue() const;

  // When the oldest request gets black if no frame comes first.
  Clock::time_point BlackDue() const;

  // Whether the last look found an active producer.
  bool producer_active() const { return state_ && state_->producer_active; }

  // A sample was delivered at `now`, built after the last look. Black sent
  // less than a period after it fell due counts as sent when due.
  void Delivered(Clock::time_point now);

  // One frame period of the mode.
  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  Clock::duration stall_limit_;
  Clock::time_point start_;
  std::optional<ChannelState> state_;
  // When the write count was last seen to move; the start until then.
  Clock::time_point published_at_;
  std::optional<Clock::time_point> delivered_at_;
  std::optional<std::uint32_t> delivered_count_;  // the write count the last sample was built on
};

}  // namespace zarn
