// zarn-feed piped into zarn-camera-host, both real processes, and zarn-feed
// publishing the camera itself (--publish): either way the fed frames land in
// the frame channel byte-exact, numbered and timed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <chrono>
#include <csignal>
#include <thread>

#include "channel/channel.h"
#include "platform/published_cameras.h"
#include "platform/wide_text.h"
#include "protocol/video_mode.h"
#include "tests/support/child_process.h"
#include "tests/support/host_messages.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"

namespace zarn::tools {
namespace {

using zarn::testing::ChildProcess;
using zarn::testing::TemporaryFolder;

// How the frames reach the channel: through the host, or published by the feed.
enum class Way { kPipe, kPublish };

class FeedToHostTest : public ::testing::TestWithParam<Way> {
 protected:
  // Runs "zarn-feed <feed> <mode> | zarn-camera-host <mode>", or "zarn-feed
  // --publish <feed> <mode>", to its end; the exit code is the first failing
  // one. `mode` is the camera's size and rate.
  int Run(const std::string& feed, const std::string& mode) {
    const std::string program = std::string("'") + ZARN_FEED_PATH + "' ";
    const std::string command =
        GetParam() == Way::kPipe
            ? program + feed + " " + mode + " | '" + ZARN_HOST_PATH + "' " + mode
            : program + "--publish " + feed + " " + mode;
    ChildProcess shell("/bin/bash", {"-c", "set -o pipefail; " + command},
                       {"XDG_RUNTIME_DIR=" + runtime_});
    const int code = shell.Wait();
    error_ = shell.error();
    return code;
  }

  // What the program that published the camera said on its way.
  static std::string StartedLine(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                 const char* what) {
    if (GetParam() == Way::kPipe) return zarn::testing::HostStartedLine(width, height, fps) + "\n";
    return "zarn-feed: the camera \"Tavlo Virtual Camera\" shows " + std::string(what) + " (" +
           std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(fps) +
           " fps) until this program ends: press Ctrl+C, or close its window.\n";
  }

  TemporaryFolder runtime_folder_;
  // These members are built in the order written: the folder, its path, the variable set to that
  // path. Another order would use a member before it exists. Destruction runs backwards, so
  // channel_ goes before the folder.
  const std::string runtime_ = runtime_folder_.path();
  // The programs' runtime folder is ours too: we meet on the channel there.
  const zarn::testing::ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_};
  std::string error_;
  Channel channel_;
};

INSTANTIATE_TEST_SUITE_P(BothWays, FeedToHostTest, ::testing::Values(Way::kPipe, Way::kPublish),
                         [](const ::testing::TestParamInfo<Way>& way) {
                           return way.param == Way::kPipe ? "Pipe" : "Publish";
                         });

TEST_P(FeedToHostTest, TheTestCardLandsInTheChannelByteExact) {
  // Held here, the block outlives the host.
  channel_ = Channel::OpenOrCreate();
  ASSERT_TRUE(channel_.is_open());
  constexpr std::uint32_t kWidth = 320, kHeight = 240, kFrames = 10;
  ASSERT_EQ(Run("--fast --frames 10", "--width 320 --height 240 --fps 15"), 0) << error_;
  EXPECT_EQ(error_, StartedLine(320, 240, 15, "the test card"));
  const ChannelHeader& header = *channel_.header();
  EXPECT_EQ(LoadShared(header.write_count), kFrames);
  EXPECT_EQ(LoadShared(header.width), kWidth);
  EXPECT_EQ(LoadShared(header.height), kHeight);
  EXPECT_EQ(LoadShared(header.fps), 15u);
  // The last four frames, 6 to 9, are in slots 2, 3, 0 and 1.
  for (std::uint32_t frame = kFrames - kSlotCount; frame < kFrames; ++frame) {
    const FrameSlot& slot = channel_.slots()[frame % kSlotCount];
    ASSERT_EQ(LoadShared(slot.ready), 1u) << frame;
    ASSERT_EQ(LoadShared(slot.size), Nv12FrameSize(kWidth, kHeight)) << frame;
    std::uint64_t timestamp = 0;
    std::memcpy(&timestamp, slot.timestamp, sizeof(timestamp));
    EXPECT_EQ(timestamp, std::uint64_t{frame} * 10000000 / 15) << frame;
    EXPECT_EQ(DecodeFrameStamp(slot.payload, kWidth, kHeight), frame);
    std::vector<std::uint8_t> expected(Nv12FrameSize(kWidth, kHeight));
    DrawTestCard(frame, expected.data(), kWidth, kHeight);
    EXPECT_EQ(std::memcmp(slot.payload, expected.data(), expected.size()), 0) << frame;
  }
}

TEST_P(FeedToHostTest, AY4mClipLandsConvertedToNv12) {
  channel_ = Channel::OpenOrCreate();
  ASSERT_TRUE(channel_.is_open());
  const std::string clip = runtime_ + "/clip.y4m";
  {
    std::FILE* file = std::fopen(clip.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("YUV4MPEG2 W640 H480 F60:1 C444\n", file);
    for (int frame = 0; frame < 5; ++frame) {
      std::fputs("FRAME\n", file);
      const std::vector<char> luma(640 * 480, static_cast<char>(20 + frame));
      const std::vector<char> u(640 * 480, 'P');
      const std::vector<char> v(640 * 480, 'Q');
      std::fwrite(luma.data(), 1, luma.size(), file);
      std::fwrite(u.data(), 1, u.size(), file);
      std::fwrite(v.data(), 1, v.size(), file);
    }
    std::fclose(file);
  }
  // Published by the feed, the camera takes the clip's size and rate.
  const std::string mode = GetParam() == Way::kPipe ? "--width 640 --height 480 --fps 60" : "";
  ASSERT_EQ(Run("--fast --format y4m --input '" + clip + "'", mode), 0) << error_;
  EXPECT_EQ(error_, StartedLine(640, 480, 60, "the frames of the input"));
  EXPECT_EQ(LoadShared(channel_.header()->write_count), 5u);
  const FrameSlot& last = channel_.slots()[4 % kSlotCount];
  ASSERT_EQ(LoadShared(last.size), Nv12FrameSize(640, 480));
  EXPECT_EQ(last.payload[0], 24);
  EXPECT_EQ(last.payload[640 * 480 - 1], 24);
  EXPECT_EQ(last.payload[640 * 480], 'P');
  EXPECT_EQ(last.payload[640 * 480 + 1], 'Q');
  EXPECT_EQ(last.payload[Nv12FrameSize(640, 480) - 1], 'Q');
}

// The camera the feed publishes is listed under the given name, owned by the
// feed, while it runs, and gone once it is stopped.
TEST(FeedPublishTest, TheCameraIsListedUnderItsNameUntilTheFeedIsStopped) {
  TemporaryFolder runtime;
  const zarn::testing::ScopedEnvironment runtime_variable("XDG_RUNTIME_DIR", runtime.path());
  ChildProcess feed(ZARN_FEED_PATH, {"--publish", "--name", "Caf\xC3\xA9 \xE2\x80\x93 cam",
                                     "--width", "320", "--height", "240"});
  std::vector<platform::PublishedCamera> cameras;
  for (int i = 0; i < 6000 && cameras.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cameras = platform::ListPublishedCameras();
  }
  ASSERT_EQ(cameras.size(), 1u) << feed.error();
  EXPECT_EQ(platform::WideToUtf8(cameras[0].friendly_name), "Caf\xC3\xA9 \xE2\x80\x93 cam");
  EXPECT_EQ(cameras[0].owner_pid, feed.pid());
  feed.Kill(SIGINT);
  feed.Wait();
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
}

}  // namespace
}  // namespace zarn::tools
