// The rate over the last second: only sends inside the second count, however
// many came before, and a full ring still counts right. No test here sleeps.
#include "producer/rate_meter.h"

#include <gtest/gtest.h>

namespace zarn::producer {
namespace {

using std::chrono::milliseconds;
const RateMeter::Clock::time_point kStart{std::chrono::seconds(500)};

TEST(RateMeterTest, CountsTheSendsOfTheLastSecond) {
  struct Case {
    const char* label;
    int sends;
    milliseconds every;
    milliseconds asked_after_last;
    double rate;
  };
  const Case kCases[] = {
      {"nothing sent", 0, milliseconds(33), milliseconds(0), 0},
      {"one just now", 1, milliseconds(33), milliseconds(0), 1},
      {"30 fps for 3 s", 90, milliseconds(33), milliseconds(0), 31},
      {"60 fps for 10 s", 600, milliseconds(16), milliseconds(5), 63},
      {"stopped a second ago", 90, milliseconds(33), milliseconds(1000), 0},
      {"half a second of 10 fps", 5, milliseconds(100), milliseconds(0), 5},
      {"past the ring: 500 fps", 1000, milliseconds(2), milliseconds(0), 256},
  };
  for (const Case& c : kCases) {
    RateMeter meter;
    RateMeter::Clock::time_point last = kStart;
    for (int i = 0; i < c.sends; ++i) {
      last = kStart + c.every * i;
      meter.Add(last);
    }
    EXPECT_DOUBLE_EQ(meter.PerSecond(last + c.asked_after_last), c.rate) << c.label;
  }
}

}  // namespace
}  // namespace zarn::producer
