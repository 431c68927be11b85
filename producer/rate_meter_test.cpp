// The rate over the last second, on a clock the test sets: a steady sender
// reads as its rate whatever the phase it is asked at and with the jitter of
// a real loop, a sender that stops falls away, and a full ring still
// measures. No test here sleeps.
#include "producer/rate_meter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zarn::producer {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
const RateMeter::Clock::time_point kStart{std::chrono::seconds(500)};

TEST(RateMeterTest, ASteadySenderReadsAsItsRate) {
  struct Case {
    const char* label;
    int fps;
    int sends;
    milliseconds jitter;  // each send up to this much early or late
    double asked_after;   // periods after the last send
    double rate;
    double within;
  };
  constexpr Case kCases[] = {
      {"30 fps, asked as a send returns", 30, 90, milliseconds(0), 0.0, 30.0, 0.2},
      {"30 fps, asked half a period on", 30, 90, milliseconds(0), 0.5, 30.0, 0.2},
      {"30 fps, asked just before the next", 30, 90, milliseconds(0), 0.99, 30.0, 0.2},
      {"30 fps with 2 ms of jitter", 30, 300, milliseconds(2), 0.0, 30.0, 0.2},
      {"30 fps with 2 ms of jitter, half a period on", 30, 300, milliseconds(2), 0.5, 30.0, 0.2},
      {"20 fps with 2 ms of jitter", 20, 200, milliseconds(2), 0.0, 20.0, 0.2},
      {"60 fps with 1 ms of jitter", 60, 600, milliseconds(1), 0.3, 60.0, 0.2},
      {"1 fps", 1, 10, milliseconds(0), 0.0, 1.0, 0.0},
      {"past the ring: 500 fps", 500, 1000, milliseconds(0), 0.0, 500.0, 1.0},
      {"30 fps, stopped half a second ago", 30, 90, milliseconds(0), 15.0, 15.0, 0.6},
      {"30 fps, stopped a second ago", 30, 90, milliseconds(0), 30.0, 0.0, 0.0},
  };
  for (const Case& c : kCases) {
    RateMeter meter;
    const double period = 1e9 / c.fps;
    std::uint32_t noise = 12345;  // a fixed sequence, the same every run
    RateMeter::Clock::time_point last = kStart;
    for (int i = 0; i < c.sends; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const std::int64_t spread = nanoseconds(c.jitter).count();
      const std::int64_t offset =
          spread == 0 ? 0 : static_cast<std::int64_t>(noise % (2 * spread + 1)) - spread;
      last = kStart + nanoseconds(std::int64_t{1'000'000'000} * i / c.fps + offset);
      meter.Add(last);
    }
    const auto asked = last + nanoseconds(static_cast<std::int64_t>(c.asked_after * period));
    EXPECT_NEAR(meter.PerSecond(asked), c.rate, c.within) << c.label;
  }
}

TEST(RateMeterTest, FewSendsCountAsThemselves) {
  RateMeter meter;
  EXPECT_EQ(meter.PerSecond(kStart), 0.0) << "nothing sent";
  meter.Add(kStart);
  EXPECT_EQ(meter.PerSecond(kStart), 1.0) << "one just now";
  meter.Add(kStart);
  EXPECT_EQ(meter.PerSecond(kStart), 2.0) << "two at one instant";
  EXPECT_EQ(meter.PerSecond(kStart + std::chrono::seconds(1)), 0.0) << "a second later";
}

}  // namespace
}  // namespace zarn::producer
