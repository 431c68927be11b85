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

RequestPacer::RequestPacer(std::uint32_t fps, Clock::time_point start) : start_(start) {
  SetFps(fps);
}

void RequestPacer::SetFps(std::uint32_t fps) {
  // last_request_ stays, so a wait under way is measured by the new period.
  period_ = Period(fps);
  stall_limit_ = StallLimit(fps);
}

bool RequestPacer::ShouldRequest(Clock::time_point now, bool unconsumed_frame,
                                 bool producer_active) const {
  return unconsumed_frame || now >= NextRequest(producer_active);
}

RequestPacer::Clock::time_point RequestPacer::NextRequest(bool producer_active) const {
  // An active producer's late frame is waited for, up to the stall limit.
  if (producer_active) return last_request_.value_or(start_) + stall_limit_;
  // Without one, black at the mode's rate, and the first at once.
  return last_request_ ? *last_request_ + period_ : start_;
}

void RequestPacer::Requested(Clock::time_point now) { last_request_ = now; }

}  // namespace zarn::client
