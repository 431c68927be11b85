// Counting back from the newest time until one falls outside the second.
#include "producer/rate_meter.h"

#include <algorithm>

namespace zarn::producer {

void RateMeter::Add(Clock::time_point when) {
  times_[count_ % kCapacity] = when;
  ++count_;
}

double RateMeter::PerSecond(Clock::time_point now) const {
  const Clock::time_point since = now - std::chrono::seconds(1);
  std::size_t recent = 0;
  while (recent < count_ && recent < kCapacity &&
         times_[(count_ - 1 - recent) % kCapacity] > since) {
    ++recent;
  }
  if (recent < 2) return static_cast<double>(recent);
  const Clock::time_point newest = times_[(count_ - 1) % kCapacity];
  const Clock::time_point oldest = times_[(count_ - recent) % kCapacity];
  const double intervals = static_cast<double>(recent - 1);
  const std::chrono::duration<double> spanned = newest - oldest;
  const std::chrono::duration<double> period = spanned / intervals;
  // Quiet for longer than a period: the time since counts as well.
  const std::chrono::duration<double> quiet_span = now - oldest - period;
  const double seconds = std::max(spanned, quiet_span).count();
  // Sends all at one instant span no time: their count is all there is.
  return seconds > 0 ? intervals / seconds : static_cast<double>(recent);
}

}  // namespace zarn::producer
