// When a client asks the camera for its next sample, as the camera service
// does (zarn-camera-service, and zarn-capture by default).
//
// The camera answers a request that finds no new frame with black, so asking
// on a clock of our own would turn every late frame of the producer into a
// black flash. Instead the client watches the channel's counters and asks
// once for each frame the host publishes (the write count moved past the count
// the camera last took). While no producer is active, or the
// active one has been silent far longer than jitter explains, it asks at the
// mode's frame rate, so consumers keep receiving (black) frames. The first
// request waits for the active producer's next frame in the same way: a
// consumer that starts does not open on black.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zarn::client {

class RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // How long an active producer may be silent before the rate takes over:
  // three frame periods, and never under a second.
  static Clock::duration StallLimit(std::uint32_t fps);

  // A pacer whose first request is weighed from `start`.
  explicit RequestPacer(std::uint32_t fps, Clock::time_point start = Clock::now());

  // True when a sample should be requested at `now`, given what the channel's
  // header says: whether it holds a frame the camera has not taken, and
  // whether a producer is active.
  bool ShouldRequest(Clock::time_point now, bool unconsumed_frame, bool producer_active) const;

  // When a request falls due if no frame comes before, with or without an
  // active producer; ShouldRequest says yes from then on.
  Clock::time_point NextRequest(bool producer_active) const;

  // Records a request made at `now`.
  void Requested(Clock::time_point now);

  // A new mode brings a new frame period.
  void SetFps(std::uint32_t fps);

  // One frame period: the longest a reader need sleep between looks at the
  // channel while no frame comes.
  Clock::duration period() const { return period_; }

 private:
  Clock::duration period_;
  Clock::duration stall_limit_;
  Clock::time_point start_;
  std::optional<Clock::time_point> last_request_;
};

}  // namespace zarn::client
