#include "client/request_pacer.h"

#include <gtest/gtest.h>

namespace zarn::client {
namespace {

using Clock = RequestPacer::Clock;
using std::chrono::milliseconds;

TEST(RequestPacerTest, StallLimitIsThreePeriodsAndAtLeastASecond) {
  EXPECT_EQ(RequestPacer::StallLimit(60), std::chrono::seconds(1));
  EXPECT_EQ(RequestPacer::StallLimit(1), std::chrono::seconds(3));
  EXPECT_EQ(RequestPacer::StallLimit(2), milliseconds(1500));
}

// A pacer at 30 fps (period 33.3 ms, stall limit 1 s) started at t = 0, with
// or without a request at t = 0, asked at t = `at`.
TEST(RequestPacerTest, RequestsFollowPublishedFramesAndFallBackToTheRate) {
  struct Case {
    const char* name;
    bool requested_before;
    milliseconds at;
    bool unconsumed_frame;
    bool producer_active;
    bool due;
  };
  constexpr Case kCases[] = {
      // The first request waits only for an active producer's frame.
      {"first: a frame waits", false, milliseconds(0), true, true, true},
      {"first: no producer, black at once", false, milliseconds(0), false, false, true},
      {"first: the producer's next frame is waited for", false, milliseconds(0), false, true,
       false},
      {"first: the producer's frame is late", false, milliseconds(500), false, true, false},
      {"first: silent past the stall limit", false, milliseconds(1000), false, true, true},
      // A published frame is requested at once, whatever the time.
      {"new frame right away", true, milliseconds(1), true, true, true},
      {"new frame without an active producer", true, milliseconds(1), true, false, true},
      // An active producer's late frame is waited for: no black flash.
      {"producer late by a period", true, milliseconds(40), false, true, false},
      {"producer late by half a second", true, milliseconds(500), false, true, false},
      {"producer silent past the stall limit", true, milliseconds(1000), false, true, true},
      // No producer: black frames at the mode's rate.
      {"no producer, within the period", true, milliseconds(30), false, false, false},
      {"no producer, a period later", true, milliseconds(34), false, false, true},
  };
  const Clock::time_point start{};
  for (const Case& test : kCases) {
    RequestPacer pacer(30, start);
    if (test.requested_before) pacer.Requested(start);
    const Clock::time_point now = start + test.at;
    EXPECT_EQ(pacer.ShouldRequest(now, test.unconsumed_frame, test.producer_active), test.due)
        << test.name;
    // Without a frame, the request is due exactly from the time it names.
    if (!test.unconsumed_frame) {
      EXPECT_EQ(now >= pacer.NextRequest(test.producer_active), test.due) << test.name;
    }
  }
}

TEST(RequestPacerTest, NextRequestIsAPeriodOrTheStallLimitAfterTheLast) {
  const Clock::time_point start{};
  RequestPacer pacer(30, start);
  EXPECT_EQ(pacer.NextRequest(false), start);
  EXPECT_EQ(pacer.NextRequest(true), start + RequestPacer::StallLimit(30));
  const Clock::time_point last = start + milliseconds(70);
  pacer.Requested(last);
  EXPECT_EQ(pacer.NextRequest(false), last + pacer.period());
  EXPECT_EQ(pacer.NextRequest(true), last + RequestPacer::StallLimit(30));
}

TEST(RequestPacerTest, NewRateChangesThePeriod) {
  RequestPacer pacer(30, Clock::time_point{});
  const Clock::time_point start{};
  pacer.Requested(start);
  EXPECT_FALSE(pacer.ShouldRequest(start + milliseconds(20), false, false));
  pacer.SetFps(60);
  EXPECT_TRUE(pacer.ShouldRequest(start + milliseconds(20), false, false));
}

}  // namespace
}  // namespace zarn::client
