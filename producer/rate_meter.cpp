// Counting back from the newest time until one falls outside the second.
#include "producer/rate_meter.h"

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
  return static_cast<double>(recent);
}

}  // namespace zarn::producer
