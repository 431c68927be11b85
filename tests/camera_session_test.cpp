// The camera session of the camera service's nodes against the real camera:
// a camera published from this process through the producer library, its
// library loaded through the registry stand-in. The session opens it, hands
// over its samples and lets it go; a camera that would not open or stopped
// answering fails, is said once for a run of like failures, and is due to be
// opened again a second later. The session's clock is the test's.
#include "service/camera_session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/published_cameras.h"
#include "tests/support/camera_world.h"
#include "tests/support/child_process.h"
#include "tests/support/published_camera_wait.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"
#include "zarn/zarn_producer.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using service::CameraSession;
using State = CameraSession::State;
using testing::ChildProcess;

constexpr std::uint32_t kWidth = 320, kHeight = 240;

class CameraSessionTest : public testing::CameraWorldTest {
 protected:
  CameraSessionTest() : CameraWorldTest(ZARN_REGSVR_PATH, ZARN_CAMERA_LIBRARY_PATH) {}

  // Publishes the camera from this process at `fps` and returns its record.
  platform::PublishedCamera Publish(std::uint32_t fps) {
    camera_.emplace(kWidth, kHeight, fps, "Session", ZARN_FORMAT_NV12);
    const auto record = testing::PublishedCameraOf(getpid());
    EXPECT_TRUE(record) << "the camera was not published";
    return record.value_or(platform::PublishedCamera{});
  }

  void Registration(const std::vector<std::string>& arguments) {
    ChildProcess regsvr(regsvr_, arguments);
    ASSERT_EQ(regsvr.Wait(), 0) << regsvr.error();
  }

  // Whether the sample asked for comes within `limit`, on the real clock.
  bool WaitForSample(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!session_.SampleIn()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The sample that is in, copied; nothing when the camera failed to give it.
  std::optional<std::vector<std::uint8_t>> Take() {
    std::optional<std::vector<std::uint8_t>> taken;
    session_.TakeSample([&](const client::FrameView* frame) {
      if (frame != nullptr) taken.emplace(frame->nv12, frame->nv12 + frame->size);
    });
    return taken;
  }

  std::optional<Camera> camera_;
  std::atomic<int> arrivals_{0};
  const std::function<void()> arrived_ = [this] { ++arrivals_; };
  std::vector<std::string> said_;
  CameraSession::Clock::time_point now_ = CameraSession::Clock::time_point{} + 1h;
  CameraSession session_{[this](const std::string& reason) { said_.push_back(reason); },
                         [this] { return now_; }};
};

TEST_F(CameraSessionTest, OpensTheCameraHandsOverItsSamplesOneRequestAtATimeAndLetsItGo) {
  const platform::PublishedCamera record = Publish(30);
  ASSERT_TRUE(session_.Open(record, arrived_)) << (said_.empty() ? "" : said_.back());
  EXPECT_EQ(session_.state(), State::kStreaming);
  EXPECT_EQ(session_.sample_due(), now_ + CameraSession::kSampleTimeout);
  std::vector<std::uint8_t> card(Nv12FrameSize(kWidth, kHeight));
  std::optional<std::uint32_t> stamp;
  for (std::uint32_t number = 0; number < 100 && !stamp; ++number) {
    tools::DrawTestCard(number, card.data(), kWidth, kHeight);
    camera_->Send(card.data(), card.size());
    ASSERT_TRUE(WaitForSample(5s)) << "no sample after " << arrivals_.load() << " arrivals";
    const auto sample = Take();
    ASSERT_TRUE(sample);
    ASSERT_EQ(sample->size(), card.size());
    stamp = tools::DecodeFrameStamp(sample->data(), kWidth, kHeight);
    if (stamp) {
      // A request may find the card sent before this one.
      std::vector<std::uint8_t> sent(card.size());
      tools::DrawTestCard(*stamp, sent.data(), kWidth, kHeight);
      EXPECT_TRUE(*sample == sent) << "frame " << *stamp << " arrived altered";
    }
  }
  EXPECT_TRUE(stamp) << "only black came";
  EXPECT_GE(arrivals_.load(), 1);
  // Taking a sample asked for the next.
  now_ += 2s;
  ASSERT_TRUE(WaitForSample(5s));
  EXPECT_EQ(session_.state(), State::kStreaming);
  session_.Close();
  EXPECT_EQ(session_.state(), State::kIdle);
  EXPECT_FALSE(session_.SampleIn());
  session_.Close();
  EXPECT_EQ(session_.state(), State::kIdle);
  EXPECT_TRUE(said_.empty()) << said_.front();
}

// A camera whose library's registration is gone will not open: the session
// fails, due to be opened again a second after each attempt; the reason is
// said once for the run, and again after the camera streamed in between.
TEST_F(CameraSessionTest, ACameraThatWouldNotOpenIsSaidOnceAndDueAgainASecondLater) {
  const platform::PublishedCamera record = Publish(30);
  ASSERT_NO_FATAL_FAILURE(Registration({"--unregister", library_}));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_FALSE(session_.Open(record, arrived_));
    EXPECT_EQ(session_.state(), State::kFailed);
    EXPECT_EQ(session_.reopen_at(), now_ + CameraSession::kReopenAfter);
    EXPECT_FALSE(session_.SampleIn());
    now_ = session_.reopen_at();
  }
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("0x80040154"), std::string::npos) << said_[0];

  ASSERT_NO_FATAL_FAILURE(Registration({library_}));
  ASSERT_TRUE(session_.Open(record, arrived_)) << said_.back();
  EXPECT_EQ(session_.state(), State::kStreaming);
  ASSERT_TRUE(WaitForSample(5s));
  EXPECT_TRUE(Take());
  session_.Close();

  ASSERT_NO_FATAL_FAILURE(Registration({"--unregister", library_}));
  EXPECT_FALSE(session_.Open(record, arrived_));
  EXPECT_EQ(said_.size(), 2u) << "a failure after streaming is news";
  EXPECT_EQ(said_.back(), said_.front());
  // Closed while failed, it is due nowhere.
  session_.Close();
  EXPECT_EQ(session_.state(), State::kIdle);
}

// A camera answers a request within a second, with black if nothing else:
// one that sent nothing for five seconds has broken. At 1 fps the next
// sample is a second away, while the session's clock has gone on.
TEST_F(CameraSessionTest, ACameraSilentForFiveSecondsFails) {
  const platform::PublishedCamera record = Publish(1);
  ASSERT_TRUE(session_.Open(record, arrived_));
  ASSERT_TRUE(WaitForSample(5s));
  ASSERT_TRUE(Take());
  const auto due = session_.sample_due();
  EXPECT_EQ(due, now_ + CameraSession::kSampleTimeout);
  now_ = due - 1ms;
  EXPECT_FALSE(session_.SampleIn());
  EXPECT_EQ(session_.state(), State::kStreaming);
  EXPECT_TRUE(said_.empty());
  now_ = due;
  EXPECT_FALSE(session_.SampleIn());
  EXPECT_EQ(session_.state(), State::kFailed);
  EXPECT_EQ(session_.reopen_at(), due + CameraSession::kReopenAfter);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0], "the camera sent no sample for five seconds");

  // Opened again, it streams.
  ASSERT_TRUE(session_.Open(record, arrived_));
  ASSERT_TRUE(WaitForSample(5s));
  EXPECT_TRUE(Take());
}

}  // namespace
}  // namespace zarn
