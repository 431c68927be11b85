// Black samples are timed by a Media Foundation work item, not by the
// stream's thread: with the stand-in's work queue held by the test (an
// executor that runs nothing until told), a request that waits for black
// gets it only when its item runs, one frame period (or, after a silent
// producer's last frame, the stall limit) after the previous sample; Stop
// and Pause cancel the item. Linux: the executor is the stand-in's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "camera/testing/camera_fixture.h"
#include "camera/testing/test_card.h"
#include "platform/standin/mf/work_queue_executor.h"
#include "protocol/video_mode.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testing::CameraFixture;
using testing::EventTypes;
using testing::ExpectBlack;
using testing::NextSample;
using testing::SampleBytes;
using testing::StartSource;

// Holds what the work queue posts until the test runs it.
class HeldExecutor final : public mf::WorkQueueExecutor {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    delayed_.push_back({std::chrono::nanoseconds::zero(), std::move(work)});
  }
  void PostAfter(std::chrono::nanoseconds delay, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    delayed_.push_back({delay, std::move(work)});
  }

  // The delays of what waits.
  std::vector<std::chrono::nanoseconds> delays() {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> delays;
    for (const auto& held : delayed_) delays.push_back(held.delay);
    return delays;
  }

  // Runs what waits, here and now.
  void RunAll() {
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(delayed_);
    }
    for (auto& work : held) work.work();
  }

 private:
  struct Held {
    std::chrono::nanoseconds delay;
    std::function<void()> work;
  };
  std::mutex mutex_;
  std::vector<Held> delayed_;
};

// A slow mode, so that a request made right after an answer is surely not
// due yet however busy the machine: a period of half a second, a stall limit
// of one and a half.
constexpr std::uint32_t kFps = 2;
constexpr std::chrono::milliseconds kPeriod{1000 / kFps};
constexpr auto kStallLimit = 3 * kPeriod;
constexpr std::size_t kFrame = Nv12FrameSize(320, 240);

class MediaStreamTimerTest : public CameraFixture {
 protected:
  void SetUp() override {
    HostMode(320, 240, kFps);
    source_ = NewSource();
    ASSERT_TRUE(source_);
    mf::SetWorkQueueExecutor(&executor_);
  }
  void TearDown() override {
    if (source_) source_->Shutdown();
    mf::SetWorkQueueExecutor(nullptr);
  }

  // A started stream whose first request has had its sample (a frame, or
  // black at once, which the work item sends too): the next request waits.
  ComPtr<IMFMediaStream> StartedAndAnswered() {
    ComPtr<IMFMediaStream> stream = StartSource(source_.Get(), nullptr);
    EXPECT_TRUE(stream);
    if (!stream) return stream;
    EXPECT_EQ(stream->RequestSample(nullptr), S_OK);
    executor_.RunAll();
    EXPECT_TRUE(NextSample(stream.Get()));
    return stream;
  }

  HeldExecutor executor_;
  ComPtr<IMFMediaSourceEx> source_;
};

TEST_F(MediaStreamTimerTest, WithoutAProducerEachBlackSampleComesWhenItsWorkItemRuns) {
  const ComPtr<IMFMediaStream> stream = StartedAndAnswered();
  ASSERT_TRUE(stream);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(::testing::Message() << "black sample " << i);
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    // Past its time: the stream's thread does not answer it.
    EXPECT_FALSE(NextSample(stream.Get(), kPeriod + 200ms));
    // One item, for one frame period after the previous sample fell due (in
    // whole milliseconds, rounded up): the first was sent on time, the
    // second 200 ms late, which keeps the cadence.
    const auto delays = executor_.delays();
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_GT(delays[0], kPeriod - (i == 0 ? 100ms : 300ms));
    EXPECT_LE(delays[0], std::chrono::ceil<std::chrono::milliseconds>(kPeriod));
    executor_.RunAll();
    const ComPtr<IMFSample> sample = NextSample(stream.Get());
    ASSERT_TRUE(sample);
    ExpectBlack(SampleBytes(sample.Get()), 320, 240);
  }
}

TEST_F(MediaStreamTimerTest, ASilentProducersRequestGetsBlackWhenItsItemRunsAtTheStallLimit) {
  HostPublish(kFrame, 1);
  const ComPtr<IMFMediaStream> stream = StartedAndAnswered();
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  const auto delays = executor_.delays();
  ASSERT_EQ(delays.size(), 1u);
  // The stall limit from the producer's last frame, which came before the start.
  EXPECT_GT(delays[0], kStallLimit - 500ms);
  EXPECT_LE(delays[0], kStallLimit);
  EXPECT_FALSE(NextSample(stream.Get(), 200ms));
  executor_.RunAll();
  // The item may run early here: what is due is answered, and what is not
  // is given a new item.
  for (int i = 0; i < 30 && !executor_.delays().empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    executor_.RunAll();
  }
  const ComPtr<IMFSample> sample = NextSample(stream.Get());
  ASSERT_TRUE(sample);
  ExpectBlack(SampleBytes(sample.Get()), 320, 240);
}

TEST_F(MediaStreamTimerTest, StopAndPauseCancelTheWorkItemOfTheRequestsThatWait) {
  const struct {
    const char* name;
    HRESULT (IMFMediaSource::*halt)();
  } kCases[] = {{"stopped", &IMFMediaSource::Stop}, {"paused", &IMFMediaSource::Pause}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ComPtr<IMFMediaStream> stream = StartedAndAnswered();
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
    ASSERT_EQ(executor_.delays().size(), 1u);
    ASSERT_EQ((source_.Get()->*(c.halt))(), S_OK);
    // The item's turn comes, and it was cancelled: no sample.
    executor_.RunAll();
    std::this_thread::sleep_for(100ms);
    for (MediaEventType type : EventTypes(stream.Get())) EXPECT_NE(type, MEMediaSample);
  }
}

}  // namespace
}  // namespace zarn
