#include "camera/sample_schedule.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using Clock = SampleSchedule::Clock;
using std::chrono::milliseconds;

ChannelState State(std::uint32_t write_count, std::uint32_t consumed_count, bool producer_active,
                   std::uint32_t fps = 30) {
  ChannelState state;
  state.mode = {640, 480, fps};
  state.write_count = write_count;
  state.consumed_count = consumed_count;
  state.producer_active = producer_active;
  return state;
}

TEST(SampleScheduleTest, StallLimitIsThreePeriodsAndAtLeastASecond) {
  EXPECT_EQ(SampleSchedule::StallLimit(60), std::chrono::seconds(1));
  EXPECT_EQ(SampleSchedule::StallLimit(1), std::chrono::seconds(3));
  EXPECT_EQ(SampleSchedule::StallLimit(2), milliseconds(1500));
}

// A schedule at 30 fps (period 33.3 ms, stall limit 1 s) started at t = 0
// with a first look there, with or without a sample delivered at t = 0, then
// looking at t = `at`: whether a frame is due, and whether black is.
TEST(SampleScheduleTest, RequestsFollowPublishedFramesAndFallBackToTheRate) {
  struct Case {
    const char* name;
    bool delivered_before;
    milliseconds at;
    std::uint32_t write_count;  // 5 at the first look; consumed 5 unless a frame waits
    bool frame_waits;
    bool producer_active;
    bool frame_due;
    bool black_due;
  };
  constexpr Case kCases[] = {
      // The first request waits only for an active producer's frame.
      {"first: a frame waits", false, milliseconds(0), 5, true, true, true, false},
      {"first: no producer, black at once", false, milliseconds(0), 5, false, false, false, true},
      {"first: the producer's next frame is waited for", false, milliseconds(0), 5, false, true,
       false, false},
      {"first: the producer's frame is late", false, milliseconds(500), 5, false, true, false,
       false},
      {"first: silent past the stall limit", false, milliseconds(1000), 5, false, true, false,
       true},
      // A published frame is delivered at once, whatever the time.
      {"new frame right away", true, milliseconds(1), 6, true, true, true, false},
      // Without an active producer a frame left in the channel is none.
      {"frame of a producer that went", true, milliseconds(1), 6, true, false, false, false},
      // An active producer's late frame is waited for: no black flash.
      {"producer late by a period", true, milliseconds(40), 5, false, true, false, false},
      {"producer late by half a second", true, milliseconds(500), 5, false, true, false, false},
      {"producer silent past the stall limit", true, milliseconds(1000), 5, false, true, false,
       true},
      // The count moved (a frame taken by the copy that published it): the
      // stall limit is weighed from then.
      {"producer published, then silent", true, milliseconds(1000), 6, false, true, false, false},
      // No producer: black frames at the mode's rate.
      {"no producer, within the period", true, milliseconds(30), 5, false, false, false, false},
      {"no producer, a period later", true, milliseconds(34), 5, false, false, false, true},
  };
  const Clock::time_point start{};
  for (const Case& test : kCases) {
    SampleSchedule schedule(30, start);
    schedule.Observe(State(5, 5, test.producer_active), start);
    if (test.delivered_before) schedule.Delivered(start);
    const Clock::time_point now = start + test.at;
    const std::uint32_t consumed = test.frame_waits ? test.write_count - 1 : test.write_count;
    schedule.Observe(State(test.write_count, consumed, test.producer_active), now);
    EXPECT_EQ(schedule.FrameDue(), test.frame_due) << test.name;
    EXPECT_EQ(now >= schedule.BlackDue(), test.black_due) << test.name;
  }
}

TEST(SampleScheduleTest, AFrameIsTriedOnceAndLaterSamplesComeAPeriodOrTheStallLimitApart) {
  const Clock::time_point start{};
  SampleSchedule schedule(30, start);
  schedule.Observe(State(3, 2, true), start);
  ASSERT_TRUE(schedule.FrameDue());
  // Its slot gave black: the same count is not a frame again.
  schedule.Delivered(start);
  schedule.Observe(State(3, 2, true), start);
  EXPECT_FALSE(schedule.FrameDue());
  EXPECT_EQ(schedule.BlackDue(), start + SampleSchedule::StallLimit(30));
  // The stall limit passed: from then on at the rate.
  const Clock::time_point stalled = start + SampleSchedule::StallLimit(30);
  schedule.Delivered(stalled);
  EXPECT_EQ(schedule.BlackDue(), stalled + schedule.period());
  // Without a header to go by, as without a producer.
  schedule.Observe(std::nullopt, stalled);
  EXPECT_FALSE(schedule.FrameDue());
  EXPECT_EQ(schedule.BlackDue(), stalled + schedule.period());
}

TEST(SampleScheduleTest, BlackSentALittleLateKeepsTheCadence) {
  const Clock::time_point start{};
  SampleSchedule schedule(30, start);
  schedule.Observe(State(0, 0, false), start);
  schedule.Delivered(start);
  const Clock::time_point due = start + schedule.period();
  schedule.Delivered(due + milliseconds(2));
  EXPECT_EQ(schedule.BlackDue(), due + schedule.period());
  // Later than a period: from then on.
  const Clock::time_point late = due + 3 * schedule.period();
  schedule.Delivered(late);
  EXPECT_EQ(schedule.BlackDue(), late + schedule.period());
}

TEST(SampleScheduleTest, TheModesRateSetsThePeriod) {
  const Clock::time_point start{};
  SampleSchedule schedule(30, start);
  schedule.Delivered(start);
  schedule.Observe(State(0, 0, false, 60), start);
  EXPECT_EQ(schedule.period(), std::chrono::nanoseconds(16666666));
  EXPECT_EQ(schedule.BlackDue(), start + schedule.period());
}

}  // namespace
}  // namespace zarn
