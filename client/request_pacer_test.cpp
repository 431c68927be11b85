#include "client/request_pacer.h"

#include <gtest/gtest.h>

namespace zarn::client {
namespace {

using Clock = RequestPacer::Clock;
using std::chrono::milliseconds;

TEST(RequestPacerTest, FirstRequestIsDueAtOnce) {
  const RequestPacer pacer(30);
  EXPECT_TRUE(pacer.ShouldRequest(Clock::time_point{}, false, true));
}

TEST(RequestPacerTest, StallLimitIsThreePeriodsAndAtLeastASecond) {
  EXPECT_EQ(RequestPacer::StallLimit(60), std::chrono::seconds(1));
  EXPECT_EQ(RequestPacer::StallLimit(1), std::chrono::seconds(3));
  EXPECT_EQ(RequestPacer::StallLimit(2), milliseconds(1500));
}

// After a request at t = 0 at 30 fps (period 33.3 ms, stall limit 1 s).
TEST(RequestPacerTest, RequestsFollowPublishedFramesAndFallBackToTheRate) {
  struct Case {
    const char* name;
    milliseconds since_request;
    bool unconsumed_frame;
    bool producer_active;
    bool due;
  };
  constexpr Case kCases[] = {
      // A published frame is requested at once, whatever the time.
      {"new frame right away", milliseconds(1), true, true, true},
      {"new frame without an active producer", milliseconds(1), true, false, true},
      // An active producer's late frame is waited for: no black flash.
      {"producer late by a period", milliseconds(40), false, true, false},
      {"producer late by half a second", milliseconds(500), false, true, false},
      {"producer silent past the stall limit", milliseconds(1000), false, true, true},
      // No producer: black frames at the mode's rate.
      {"no producer, within the period", milliseconds(30), false, false, false},
      {"no producer, a period later", milliseconds(34), false, false, true},
  };
  const Clock::time_point start{};
  for (const Case& test : kCases) {
    RequestPacer pacer(30);
    pacer.Requested(start);
    EXPECT_EQ(pacer.ShouldRequest(start + test.since_request, test.unconsumed_frame,
                                  test.producer_active),
              test.due)
        << test.name;
  }
}

TEST(RequestPacerTest, NewRateChangesThePeriod) {
  RequestPacer pacer(30);
  const Clock::time_point start{};
  pacer.Requested(start);
  EXPECT_FALSE(pacer.ShouldRequest(start + milliseconds(20), false, false));
  pacer.SetFps(60);
  EXPECT_TRUE(pacer.ShouldRequest(start + milliseconds(20), false, false));
}

}  // namespace
}  // namespace zarn::client
