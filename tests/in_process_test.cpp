// A camera published from the application's own process, as consumers see it:
// the camera client loads the registered camera library and reads the test
// cards the producer library sends, byte-exact and in order; a producer killed
// mid-stream takes its camera with it and leaves no record behind, even while
// a child it forked lives, and the next producer publishes at once; a second
// producer beside a living one is refused, naming it, and the first goes on;
// a producer that fails to publish leaves the channel to the next at once; a
// client that reads as fast as the camera answers gets each frame once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "client/camera_client.h"
#include "platform/published_cameras.h"
#include "protocol/camera_record.h"
#include "publisher/camera_publisher.h"
#include "tests/support/camera_samples.h"
#include "tests/support/camera_world.h"
#include "tests/support/child_process.h"
#include "tests/support/published_camera_wait.h"
#include "tests/support/scoped_environment.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"
#include "zarn/zarn_producer.hpp"

namespace zarn {
namespace {

using testing::ChildProcess;

constexpr std::uint32_t kWidth = 320, kHeight = 240;

std::vector<std::uint8_t> Card(std::uint32_t number) {
  std::vector<std::uint8_t> frame(Nv12FrameSize(kWidth, kHeight));
  tools::DrawTestCard(number, frame.data(), kWidth, kHeight);
  return frame;
}

// The records in the records' folder that `pid` published, swept or not.
int RecordsOf(int pid) {
  int count = 0;
  const std::string prefix = std::to_string(pid) + "-";
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::PublishedCamerasFolder())) {
    if (entry.path().filename().string().starts_with(prefix)) ++count;
  }
  return count;
}

class InProcessTest : public testing::CameraWorldTest {
 protected:
  InProcessTest() : CameraWorldTest(ZARN_REGSVR_PATH, ZARN_CAMERA_LIBRARY_PATH) {}

  // The host a producer starts when asked to.
  const testing::ScopedEnvironment host_{"ZARN_CAMERA_HOST", ZARN_HOST_PATH};

  // A producer in another process, once its camera is published.
  static std::unique_ptr<ChildProcess> StartProducer(const std::vector<std::string>& arguments) {
    auto producer = std::make_unique<ChildProcess>(ZARN_IN_PROCESS_PRODUCER_PATH, arguments,
                                                   std::vector<std::string>{},
                                                   /*capture_output=*/true);
    EXPECT_TRUE(testing::WaitForPublishedCamera(producer->pid())) << producer->error();
    return producer;
  }

  void OpenCamera(const std::wstring& name) { testing::OpenAndStart(client_, name); }

  client::CapturedFrame Next() {
    client::CapturedFrame frame;
    std::string error;
    EXPECT_TRUE(client_.NextFrame(&frame, &error)) << error;
    return frame;
  }

  // The next sample that is not black.
  client::CapturedFrame NextReal() {
    return testing::NextRealFrame([this] { return Next(); }, 1000);
  }
};

TEST_F(InProcessTest, SentFramesArriveByteExactInOrderAndOnce) {
  Camera camera(kWidth, kHeight, 30, "In process", ZARN_FORMAT_NV12);
  ASSERT_TRUE(testing::PublishedCameraOf(getpid())) << "published by this process";
  OpenCamera(L"In process");
  EXPECT_EQ(client_.mode(), (VideoMode{kWidth, kHeight, 30}));
  for (std::uint32_t number = 0; number < 5; ++number) {
    const auto card = Card(number);
    camera.Send(card.data(), card.size());
    const client::CapturedFrame frame = NextReal();
    ASSERT_EQ(frame.nv12.size(), card.size());
    EXPECT_EQ(tools::DecodeFrameStamp(frame.nv12.data(), kWidth, kHeight), number);
    EXPECT_TRUE(frame.nv12 == card) << "frame " << number << " arrived altered";
    EXPECT_TRUE(client::IsBlackFrame(Next().nv12, kWidth, kHeight))
        << "frame " << number << " twice";
  }
  camera.Close();
  EXPECT_EQ(RecordsOf(getpid()), 0) << "closing withdraws the camera";
  // The camera still holds the block: it says the producer went.
  EXPECT_EQ(Channel::OpenExisting().ReadState()->producer_active, false);
}

// The client reads as fast as the camera answers, pacing nothing itself,
// while the producer sends at 30 fps: every sample is a card sent, whole, in
// order and once, none black, at no more than the producer's rate.
TEST_F(InProcessTest, AClientReadingAsFastAsItCanGetsEveryFrameOnceAtTheProducersRate) {
  Camera camera(kWidth, kHeight, 30, "Live", ZARN_FORMAT_NV12);
  OpenCamera(L"Live");
  std::atomic<bool> done{false};
  std::thread sender([&] {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t number = 0; !done.load(); ++number) {
      const auto card = Card(number);
      camera.Send(card.data(), card.size());
      std::this_thread::sleep_until(start + (number + 1) * std::chrono::microseconds(33333));
    }
  });
  // Whatever the test's end, the sender stops first.
  struct Stop {
    std::atomic<bool>& done;
    std::thread& sender;
    ~Stop() {
      done.store(true);
      sender.join();
    }
  } stop{done, sender};
  const auto first = tools::DecodeFrameStamp(NextReal().nv12.data(), kWidth, kHeight);
  ASSERT_TRUE(first);
  std::uint32_t previous = *first;
  int samples = 0;
  LONGLONG first_time = -1, end_time = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    const client::CapturedFrame frame = Next();
    ASSERT_FALSE(client::IsBlackFrame(frame.nv12, frame.width, frame.height))
        << "black while the producer sends, sample " << samples;
    const auto stamp = tools::DecodeFrameStamp(frame.nv12.data(), kWidth, kHeight);
    ASSERT_TRUE(stamp) << "sample " << samples;
    ASSERT_GT(*stamp, previous) << "sample " << samples << " out of order or twice";
    EXPECT_TRUE(frame.nv12 == Card(*stamp)) << "card " << *stamp << " arrived altered";
    previous = *stamp;
    if (first_time < 0) first_time = frame.time;
    end_time = frame.time + frame.duration;
    ++samples;
  }
  EXPECT_LE(samples, 93) << "faster than the producer's 30 fps";
  EXPECT_GE(samples, 45) << "far below the producer's rate";
  // Synthetic times, one frame apart: they span what was read.
  EXPECT_EQ(end_time - first_time, samples * 333333LL);
}

TEST_F(InProcessTest, AProducerKilledMidStreamTakesItsCameraAndTheNextPublishesAtOnce) {
  // The producer forked a worker that outlives it: what it inherited must not
  // keep the camera.
  auto producer = StartProducer({"Killed", "--fork"});
  OpenCamera(L"Killed");
  ASSERT_TRUE(tools::DecodeFrameStamp(NextReal().nv12.data(), kWidth, kHeight));
  const int pid = producer->pid();
  ASSERT_EQ(RecordsOf(pid), 1);
  producer->Kill(SIGKILL);
  EXPECT_EQ(producer->Wait(), 128 + SIGKILL);
  const int worker = std::stoi(producer->output());
  ASSERT_EQ(kill(worker, 0), 0) << "the worker lives on";

  // Gone for consumers: the next look at the records sweeps it away, and the
  // camera can no longer be opened.
  EXPECT_FALSE(testing::PublishedCameraOf(pid));
  EXPECT_EQ(RecordsOf(pid), 0);
  client::CameraClient late;
  std::string error;
  EXPECT_FALSE(late.Open(L"Killed", &error));
  // The open client gets black once the last frame is taken.
  bool black = false;
  for (int request = 0; request < 3 && !black; ++request) {
    const client::CapturedFrame frame = Next();
    black = client::IsBlackFrame(frame.nv12, frame.width, frame.height);
  }
  EXPECT_TRUE(black);

  // The channel's claim went with the process: the next producer publishes,
  // and the client already open sees its frames.
  Camera next(kWidth, kHeight, 30, "Next", ZARN_FORMAT_NV12);
  EXPECT_TRUE(testing::PublishedCameraOf(getpid()));
  const auto card = Card(77);
  next.Send(card.data(), card.size());
  EXPECT_TRUE(NextReal().nv12 == card);
  kill(worker, SIGKILL);
}

TEST_F(InProcessTest, ASecondProducerBesideALivingOneIsRefusedNamingIt) {
  auto first = StartProducer({"First"});
  zarn_camera* second = nullptr;
  EXPECT_EQ(zarn_camera_open(640, 480, 30, "Second", ZARN_FORMAT_RGB, &second),
            ZARN_ERROR_CHANNEL_TAKEN);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(std::string(zarn_last_error()),
            "another producer (PID " + std::to_string(first->pid()) +
                ") is publishing to the channel; this camera leaves it alone");
  EXPECT_FALSE(testing::PublishedCameraOf(getpid()));
  // The first goes on in its own mode.
  OpenCamera(L"First");
  EXPECT_EQ(client_.mode(), (VideoMode{kWidth, kHeight, 30}));
  const auto seen = tools::DecodeFrameStamp(NextReal().nv12.data(), kWidth, kHeight);
  ASSERT_TRUE(seen);
  const auto later = tools::DecodeFrameStamp(NextReal().nv12.data(), kWidth, kHeight);
  ASSERT_TRUE(later);
  EXPECT_GT(*later, *seen);
}

TEST_F(InProcessTest, AFailedPublishLeavesTheChannelAsItStandsAndTheClaimToTheNextProducer) {
  // The facility refuses a name no record holds when the camera is made, as a
  // system without one refuses any. The library refuses so long a name itself,
  // so the publishing core is asked directly, in this process, as the library
  // asks it.
  const std::wstring unpublishable(kMaxRecordBytes, L'n');
  const struct {
    const char* next;  // the producer after the failed one
    bool use_host;
  } kCases[] = {{"a host", true}, {"this process", false}};
  for (const auto& c : kCases) {
    // A camera closed before: its mode stays, its flags are cleared. The
    // channel is held throughout, so that the header can be read after.
    Channel held;
    {
      Camera before(kWidth, kHeight, 30, "Before", ZARN_FORMAT_NV12);
      const auto card = Card(1);
      before.Send(card.data(), card.size());
      held = Channel::OpenExisting();
      ASSERT_TRUE(held.is_open()) << c.next;
    }
    const std::uint32_t written = held.ReadState()->write_count;
    ASSERT_EQ(LoadShared(held.header()->attached), 0u) << c.next;

    PublishFailure failure;
    EXPECT_EQ(CameraPublisher::Publish(
                  VideoMode{640, 480, 30}, unpublishable, [](const Channel&) {}, &failure),
              nullptr)
        << c.next;
    EXPECT_EQ(failure.step, PublishFailure::Step::kCreate) << c.next;
    EXPECT_EQ(failure.result, E_INVALIDARG) << c.next;
    // As a host leaves it: the mode written and the layout's attached flag
    // set, and nothing cleared.
    const ChannelState state = *held.ReadState();
    EXPECT_EQ(state.mode, (VideoMode{640, 480, 30})) << c.next;
    EXPECT_EQ(LoadShared(held.header()->attached), 1u) << c.next;
    EXPECT_FALSE(state.producer_active) << c.next;
    EXPECT_EQ(state.write_count, written) << c.next;

    zarn_camera_options options = ZARN_CAMERA_OPTIONS_INIT;
    options.use_host = c.use_host ? 1 : 0;
    zarn_camera* next = nullptr;
    ASSERT_EQ(zarn_camera_open_with_options(kWidth, kHeight, 30, "Next", ZARN_FORMAT_NV12, &options,
                                            &next),
              ZARN_OK)
        << c.next << ": " << zarn_last_error();
    const auto cameras = platform::ListPublishedCameras();
    ASSERT_EQ(cameras.size(), 1u) << c.next;
    EXPECT_EQ(cameras[0].friendly_name, L"Next") << c.next;
    EXPECT_EQ(cameras[0].owner_pid == getpid(), !c.use_host) << c.next;
    const auto card = Card(2);
    ASSERT_EQ(zarn_camera_send(next, card.data(), card.size(), 0), ZARN_OK) << c.next;
    EXPECT_TRUE(held.WaitForFrame(written, std::chrono::seconds(20)))
        << c.next << ": its frame lands in the channel";
    EXPECT_EQ(held.mode(), (VideoMode{kWidth, kHeight, 30})) << c.next;
    EXPECT_EQ(zarn_camera_close(next), ZARN_OK) << c.next << ": " << zarn_last_error();
  }
}

}  // namespace
}  // namespace zarn
