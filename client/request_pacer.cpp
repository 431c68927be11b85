/*
 * Decides when the next sample is due from the time since the last request. ShouldRequest changes
 * nothing, so the caller must report each request through Requested.
 */
#include "client/request_pacer.h"

#include <algorithm>

namespace zarn::client {
namespace {

// A rate of 0 counts as 1, which avoids a division by zero.
RequestPacer::Clock::duration Period(std::uint32_t fps) {
  return std::chrono::duration_cast<RequestPacer::Clock::duration>(std::chrono::seconds(1)) /
         std::max<std::uint32_t>(1, fps);
}

}  // namespace

RequestPacer::Clock::duration RequestPacer::StallLimit(std::uint32_t fps) {
  return std::max<Clock::duration>(std::chrono::seconds(1), 3 * Period(fps));
}

RequestPacer::RequestPacer(std::uint32_t fps) { SetFps(fps); }

void RequestPacer::SetFps(std::uint32_t fps) {
  // last_request_ stays, so a wait under way is measured by the new period.
  period_ = Period(fps);
  stall_limit_ = StallLimit(fps);
}

bool RequestPacer::ShouldRequest(Clock::time_point now, bool unconsumed_frame,
                                 bool producer_active) const {
  if (!last_request_) return true;  // a new consumer gets a picture at once
  if (unconsumed_frame) return true;
  const Clock::duration since = now - *last_request_;
  const bool silent = !producer_active || since >= stall_limit_;
  return silent && since >= period_;
}

void RequestPacer::Requested(Clock::time_point now) { last_request_ = now; }

}  // namespace zarn::client
