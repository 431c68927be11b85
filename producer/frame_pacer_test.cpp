// Frame timing: timestamps and deadlines are exact functions of the index, so
// nothing accumulates however long a feed runs. No test here measures time.
#include "producer/frame_pacer.h"

#include <gtest/gtest.h>

namespace zarn::producer {
namespace {

TEST(FramePacerTest, TimestampsAreTheIndexTimesTenMillionOverTheRate) {
  struct Case {
    std::uint64_t index;
    std::uint32_t numerator, denominator;
    std::uint64_t timestamp;
  };
  constexpr Case kCases[] = {
      {0, 30, 1, 0},
      {1, 30, 1, 333333},
      {2, 30, 1, 666666},
      {3, 30, 1, 1000000},
      {1, 60, 1, 166666},
      {1, 1, 1, 10000000},
      {7, 7, 1, 10000000},
      {108000, 30, 1, 36000000000},  // an hour
      {1, 30000, 1001, 333666},
      {30000, 30000, 1001, 10010000000},
      {0xFFFFFFFFull, 30, 1, 0xFFFFFFFFull * 10000000 / 30},
      // Past where index * 10^7 * denominator fits in 64 bits.
      {0xFFFFFFFFFFull, 60000, 1001, 183435189900462500},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FrameTimestamp(c.index, c.numerator, c.denominator), c.timestamp)
        << c.index << " at " << c.numerator << ":" << c.denominator;
  }
}

TEST(FramePacerTest, DeadlinesAreAbsoluteAndDoNotDrift) {
  const FramePacer::Clock::time_point start{std::chrono::seconds(1000)};
  struct Case {
    std::uint32_t numerator, denominator;
    std::uint64_t index;
    std::chrono::nanoseconds after_start;
  };
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const Case kCases[] = {
      {30, 1, 0, nanoseconds(0)},
      {30, 1, 1, nanoseconds(33333333)},
      {30, 1, 30, seconds(1)},
      // A rounding error per frame would have drifted by milliseconds here.
      {30, 1, 30 * 3600 * 24, seconds(3600 * 24)},
      {30000, 1001, 30000, seconds(1001)},
      {60, 1, 59, nanoseconds(983333333)},
      {1, 1, 5, seconds(5)},
  };
  for (const Case& c : kCases) {
    const FramePacer pacer(c.numerator, c.denominator, start);
    EXPECT_EQ(pacer.Deadline(c.index) - start, c.after_start)
        << c.index << " at " << c.numerator << ":" << c.denominator;
  }
}

}  // namespace
}  // namespace zarn::producer
