// The living-object count behind ZarnMfLiveObjectCount().
#include "platform/standin/mf/live_objects.h"

#include <atomic>

#include "platform/platform.h"

namespace {
std::atomic<long> live_objects{0};
}  // namespace

namespace zarn::mf {

void LiveObjects::Increment() { live_objects.fetch_add(1, std::memory_order_relaxed); }
void LiveObjects::Decrement() { live_objects.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace zarn::mf

extern "C" long ZarnMfLiveObjectCount() { return live_objects.load(std::memory_order_relaxed); }
