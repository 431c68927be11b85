// zarn-feed piped into zarn-camera-host, both real processes: the fed frames
// land in the frame channel byte-exact, numbered and timed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/channel.h"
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

// Holds a runtime folder for each test, runs the two processes in it, and lets the test read the
// frames from shared memory once both have ended.
class FeedToHostTest : public ::testing::Test {
 protected:
  // Runs "zarn-feed <feed> | zarn-camera-host <host>" to its end; the exit
  // code is the first failing one of the two.
  int RunPipeline(const std::string& feed, const std::string& host) {
    // pipefail makes a failing feed count even when the host exits 0. The two argument strings are
    // pasted into the script unquoted, so the shell splits them, and a path among them needs its
    // own quotes, as the clip's has.
    ChildProcess shell("/bin/bash",
                       {"-c", std::string("set -o pipefail; '") + ZARN_FEED_PATH + "' " + feed +
                                  " | '" + ZARN_HOST_PATH + "' " + host},
                       {"XDG_RUNTIME_DIR=" + runtime_});
    const int code = shell.Wait();
    error_ = shell.error();
    return code;
  }

  TemporaryFolder runtime_folder_;
  // These members are built in the order written: the folder, its path, the variable set to that
  // path. Another order would use a member before it exists. Destruction runs backwards, so
  // channel_ goes before the folder.
  const std::string runtime_ = runtime_folder_.path();
  // The pipeline's runtime folder is ours too: we meet on the channel there.
  const zarn::testing::ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_};
  std::string error_;
  Channel channel_;
};

TEST_F(FeedToHostTest, TheTestCardLandsInTheChannelByteExact) {
  // Held here, the block outlives the host.
  channel_ = Channel::OpenOrCreate();
  ASSERT_TRUE(channel_.is_open());
  constexpr std::uint32_t kWidth = 320, kHeight = 240, kFrames = 10;
  ASSERT_EQ(RunPipeline("--fast --frames 10 --width 320 --height 240 --fps 15",
                        "--width 320 --height 240 --fps 15"),
            0)
      << error_;
  // The host's line is the whole of the error output, so the feed printed nothing.
  EXPECT_EQ(error_, zarn::testing::HostStartedLine(320, 240, 15) + "\n");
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
    // Frame 9 is at 90000000 / 15 = 6000000.
    EXPECT_EQ(timestamp, std::uint64_t{frame} * 10000000 / 15) << frame;
    EXPECT_EQ(DecodeFrameStamp(slot.payload, kWidth, kHeight), frame);
    std::vector<std::uint8_t> expected(Nv12FrameSize(kWidth, kHeight));
    DrawTestCard(frame, expected.data(), kWidth, kHeight);
    EXPECT_EQ(std::memcmp(slot.payload, expected.data(), expected.size()), 0) << frame;
  }
}

// The feed gets no size or rate and takes 640x480 at 60 from the clip; the host is told the same.
// In 4:4:4 both chroma planes are full size, so 921600 bytes a frame become 460800 in NV12.
TEST_F(FeedToHostTest, AY4mClipLandsConvertedToNv12) {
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
    // Closing writes out what stdio still buffers; the feed could otherwise find the clip cut
    // short.
    std::fclose(file);
  }
  ASSERT_EQ(RunPipeline("--fast --format y4m --input '" + clip + "'",
                        "--width 640 --height 480 --fps 60"),
            0)
      << error_;
  EXPECT_EQ(LoadShared(channel_.header()->write_count), 5u);
  // Frame 4 goes to slot 0, over frame 0. Its luma of 24 tells it from the old 20.
  const FrameSlot& last = channel_.slots()[4 % kSlotCount];
  ASSERT_EQ(LoadShared(last.size), Nv12FrameSize(640, 480));
  EXPECT_EQ(last.payload[0], 24);
  EXPECT_EQ(last.payload[640 * 480 - 1], 24);
  // Each chroma plane holds a single value, so scaling it down leaves that value exact. U comes
  // first in a pair, and the last byte of the frame is a V.
  EXPECT_EQ(last.payload[640 * 480], 'P');
  EXPECT_EQ(last.payload[640 * 480 + 1], 'Q');
  EXPECT_EQ(last.payload[Nv12FrameSize(640, 480) - 1], 'Q');
}

}  // namespace
}  // namespace zarn::tools
