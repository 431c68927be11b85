// The frame doorbell rings a node's loop at once for a published frame, for
// nothing else, and never after Stop; Stop ends its sleep whatever it sleeps
// on.
#include "service/frame_doorbell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/unique_name.h"

namespace zarn::service {
namespace {

using namespace std::chrono_literals;

class FrameDoorbellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pw_init(nullptr, nullptr); }

  FrameDoorbellTest()
      : loop_(pw_loop_new(nullptr), &pw_loop_destroy),
        doorbell_(std::make_unique<FrameDoorbell>(loop_.get(), &OnRing, this)) {}

  // Runs the loop until `rings` rings came in all; false when they did not
  // within a limit far beyond what any machine needs.
  bool RunUntilRings(int rings) {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    pw_loop_enter(loop_.get());
    while (rings_ < rings && std::chrono::steady_clock::now() < limit) {
      pw_loop_iterate(loop_.get(), 100);
    }
    pw_loop_leave(loop_.get());
    return rings_ >= rings;
  }

  static void OnRing(void* self) { ++static_cast<FrameDoorbellTest*>(self)->rings_; }

  const std::wstring name_ = testing::UniqueBlockName();
  std::unique_ptr<pw_loop, decltype(&pw_loop_destroy)> loop_;
  std::unique_ptr<FrameDoorbell> doorbell_;
  int rings_ = 0;
};

TEST_F(FrameDoorbellTest, StopEndsTheSleepAndNothingRangWithoutAFrame) {
  const Channel producer = Channel::OpenAsProducer({640, 480, 15}, name_.c_str());
  ASSERT_TRUE(producer.is_open());
  struct Case {
    const char* name;
    Channel channel;
  };
  Case cases[] = {
      {"a producer that sends nothing", Channel::OpenExisting(name_.c_str())},
      {"no block to sleep on", Channel()},
  };
  for (Case& c : cases) {
    doorbell_->Start(c.channel);
    pw_loop_enter(loop_.get());
    pw_loop_iterate(loop_.get(), 50);
    pw_loop_leave(loop_.get());
    // The listener sleeps far longer than this unless Stop wakes it.
    const auto stop_started = std::chrono::steady_clock::now();
    doorbell_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 5s) << c.name;
    EXPECT_EQ(rings_, 0) << c.name;
  }
}

TEST_F(FrameDoorbellTest, APublishedFrameRingsAndNothingRingsAfterStop) {
  Channel producer = Channel::OpenAsProducer({640, 480, 15}, name_.c_str());
  ASSERT_TRUE(producer.is_open());
  const Channel reader = Channel::OpenExisting(name_.c_str());
  doorbell_->Start(reader);
  producer.Publish(8, 0, [](std::uint8_t*) { return true; });
  EXPECT_TRUE(RunUntilRings(1));

  doorbell_->Stop();
  producer.Publish(8, 0, [](std::uint8_t*) { return true; });
  pw_loop_enter(loop_.get());
  pw_loop_iterate(loop_.get(), 50);
  pw_loop_leave(loop_.get());
  EXPECT_EQ(rings_, 1);
}

}  // namespace
}  // namespace zarn::service
