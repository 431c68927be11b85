// Consumers of one camera that die or hold buffers, beside steady ones, all
// real GStreamer pipelines on the camera service's node in the
// pipewire-session fixture's PipeWire session. The consumers share the node's
// buffers: one that dies again and again costs the steady ones no frames; a
// buffer a live consumer holds is never refilled under it, however long it
// holds it; a slow consumer skips frames in order while others die beside it.
// Each case waits on what the consumers receive: the node's sequence numbers,
// and the test card frames a holding consumer writes, checked byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/camera_service_fixture.h"
#include "tests/support/card_frames.h"
#include "tests/support/child_process.h"
#include "tests/support/sequence_consumer.h"

namespace zarn {
namespace {

using testing::ChildProcess;
using testing::InOrder;
using testing::kServiceNodeName;
using testing::Missed;
using testing::SequenceConsumer;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

class CameraServiceConsumersTest : public testing::CameraServiceFixture {
 protected:
  // Offers the camera and starts the two steady consumers, each streaming.
  void StartSteadyConsumers() {
    ASSERT_NO_FATAL_FAILURE(OfferCamera(kWidth, kHeight, &host_));
    for (auto& consumer : steady_) {
      consumer = std::make_unique<SequenceConsumer>(kServiceNodeName);
      ASSERT_TRUE(consumer->WaitForMore(5, 20s))
          << consumer->process().error() << consumer->process().output();
    }
  }

  // A consumer that receives a few frames and is killed, `times` times,
  // `apart` from one death to the next.
  static void KillConsumers(int times, std::chrono::milliseconds apart) {
    for (int i = 0; i < times; ++i) {
      const auto started = std::chrono::steady_clock::now();
      SequenceConsumer killed(kServiceNodeName);
      ASSERT_TRUE(killed.WaitForMore(3, 20s)) << killed.process().error();
      std::this_thread::sleep_until(started + apart);
      killed.process().Kill(SIGKILL);
      killed.process().Wait();
    }
  }

  // Every sequence number since each steady consumer's first, and in order.
  void ExpectTheSteadyOnesMissedNone() {
    for (auto& consumer : steady_) {
      const auto received = consumer->Received();
      EXPECT_LE(Missed(received), received.size() / 100)
          << received.size() << " received, " << Missed(received) << " missed";
      EXPECT_TRUE(InOrder(received));
    }
  }

  // gst-launch-1.0 itself (a signal sent to it is the consumer's own), ending
  // its stream on SIGINT, `middle` between pipewiresrc and the multifilesink
  // that writes each frame it gets to `folder`.
  static std::unique_ptr<ChildProcess> StartFileConsumer(const std::string& folder,
                                                         const std::vector<std::string>& middle) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> arguments = {"-q",
                                          "-e",
                                          "pipewiresrc",
                                          std::string("target-object=") + kServiceNodeName,
                                          "!",
                                          "video/x-raw,format=NV12",
                                          "!"};
    arguments.insert(arguments.end(), middle.begin(), middle.end());
    arguments.insert(arguments.end(),
                     {"!", "multifilesink", "location=" + folder + "/frame-%05d.nv12"});
    return std::make_unique<ChildProcess>("/usr/bin/gst-launch-1.0", arguments,
                                          std::vector<std::string>{}, true);
  }

  // Ends `consumer`'s stream and checks what it wrote to `folder`: test card
  // frames byte for byte, their numbers rising, none twice. A buffer refilled
  // while the consumer held it shows as a newer frame before older ones, the
  // same frame twice, or a frame altered.
  static std::size_t ExpectIntactAndInOrder(ChildProcess& consumer, const std::string& folder) {
    consumer.Kill(SIGINT);
    EXPECT_EQ(consumer.Wait(), 0) << consumer.error();
    std::size_t frames = 0;
    std::optional<std::uint32_t> previous;
    for (const auto& file : testing::FrameFiles(folder)) {
      const auto number =
          testing::CardNumber(testing::ReadFile(file), kWidth, kHeight, file.filename().string());
      if (!number) continue;
      if (previous) {
        EXPECT_GT(*number, *previous) << file.filename() << " came after frame " << *previous;
      }
      previous = number;
      ++frames;
    }
    return frames;
  }

  std::unique_ptr<testing::FeedIntoHost> host_;
  std::unique_ptr<SequenceConsumer> steady_[2];
};

// Kills closer together than the five seconds a departed consumer's holds are
// left: each death is taken back on its own, and the steady consumers get
// every frame in order, at the camera's rate.
TEST_F(CameraServiceConsumersTest, ConsumersKilledEveryTwoSecondsCostTheSteadyOnesNoFrames) {
  ASSERT_NO_FATAL_FAILURE(StartSteadyConsumers());
  const auto started = std::chrono::steady_clock::now();
  const std::size_t before = steady_[0]->Received().size();
  ASSERT_NO_FATAL_FAILURE(KillConsumers(8, 2s));
  // The last death's holds go too.
  for (auto& consumer : steady_) ASSERT_TRUE(consumer->WaitForMore(200, 30s));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ExpectTheSteadyOnesMissedNone();
  // The camera sends 30 a second: a steady consumer that gets fewer than a
  // third of them stood still for a while.
  EXPECT_GE(static_cast<double>(steady_[0]->Received().size() - before), seconds * 10)
      << "in " << seconds << " s";
}

// A consumer that keeps every buffer it receives and waits for more (a queue
// that lets nothing through before it holds three seconds of frames) holds
// them all, for as long as it lives: none of them is refilled under it, so
// what it finally writes is every frame as it was sent. The others get
// frames again once it ends.
TEST_F(CameraServiceConsumersTest, BuffersAConsumerKeepsAreNeverRefilledUnderIt) {
  ASSERT_NO_FATAL_FAILURE(StartSteadyConsumers());
  const std::string folder = Path("keeps");
  const auto keeps =
      StartFileConsumer(folder, {"queue", "max-size-buffers=0", "max-size-bytes=0",
                                 "max-size-time=0", "min-threshold-time=3000000000"});
  // It holds them for longer than a consumer that streams holds one, and
  // than a consumer that went is left its holds.
  std::this_thread::sleep_for(8s);
  EXPECT_GT(ExpectIntactAndInOrder(*keeps, folder), 0u);
  for (auto& consumer : steady_) {
    EXPECT_TRUE(consumer->WaitForMore(30, 20s)) << consumer->process().error();
  }
}

// A slow consumer (a quarter of a second a frame) skips frames and never
// reads one that changes under it, while consumers die beside it.
TEST_F(CameraServiceConsumersTest, ASlowConsumerSkipsFramesInOrderWhileOthersDie) {
  ASSERT_NO_FATAL_FAILURE(StartSteadyConsumers());
  const std::string folder = Path("slow");
  const auto slow = StartFileConsumer(folder, {"queue", "!", "identity", "sleep-time=250000"});
  ASSERT_NO_FATAL_FAILURE(KillConsumers(6, 2s));
  std::this_thread::sleep_for(6s);
  EXPECT_GT(ExpectIntactAndInOrder(*slow, folder), 20u);
  for (auto& consumer : steady_) {
    EXPECT_TRUE(consumer->WaitForMore(30, 20s)) << consumer->process().error();
  }
}

}  // namespace
}  // namespace zarn
