#include "camera/sample_schedule.h"

#include <algorithm>

namespace zarn {
namespace {

SampleSchedule::Clock::duration Period(std::uint32_t fps) {
  return std::chrono::duration_cast<SampleSchedule::Clock::duration>(std::chrono::seconds(1)) /
         std::max<std::uint32_t>(1, fps);
}

}  // namespace

SampleSchedule::Clock::duration SampleSchedule::StallLimit(std::uint32_t fps) {
  return std::max<Clock::duration>(std::chrono::seconds(1), 3 * Period(fps));
}

SampleSchedule::SampleSchedule(std::uint32_t fps, Clock::time_point start)
    : period_(Period(fps)), stall_limit_(StallLimit(fps)), start_(start), published_at_(start) {}

void SampleSchedule::Observe(const std::optional<ChannelState>& state, Clock::time_point now) {
  if (state) {
    period_ = Period(state->mode.fps);
    stall_limit_ = StallLimit(state->mode.fps);
    // The first look only learns the count: silence is weighed from the start.
    if (state_ && state->write_count != state_->write_count) published_at_ = now;
  }
  state_ = state;
}

bool SampleSchedule::FrameDue() const {
  return producer_active() && state_->unconsumed() && delivered_count_ != state_->write_count;
}

SampleSchedule::Clock::time_point SampleSchedule::BlackDue() const {
  // Black at the mode's rate, the first at once.
  const Clock::time_point at_rate = delivered_at_ ? *delivered_at_ + period_ : start_;
  // An active producer's late frame is waited for, up to the stall limit.
  if (producer_active()) return std::max(published_at_ + stall_limit_, at_rate);
  return at_rate;
}

void SampleSchedule::Delivered(Clock::time_point now) {
  // Black that went out a little after it fell due keeps the cadence: the
  // wake's own lateness would otherwise slow the rate frame by frame.
  const Clock::time_point black_due = BlackDue();
  const bool black_on_time = !FrameDue() && now >= black_due && now - black_due < period_;
  delivered_at_ = black_on_time ? black_due : now;
  delivered_count_ = state_ ? std::optional(state_->write_count) : std::nullopt;
}

}  // namespace zarn
