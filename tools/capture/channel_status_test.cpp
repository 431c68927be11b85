// The status view: what it prints for each state of the block, that it never
// creates or changes the block, and how it tells the producer's rate and an
// attached, pulling client.
#include "tools/capture/channel_status.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/linux/shared_memory_name.h"
#include "protocol/video_mode.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/unique_name.h"

namespace zarn::tools {
namespace {

// Checks the status text and the measured values against blocks that the tests set up themselves.
// The fixture gives each test its own runtime folder and block name, Publish fills the header with
// known numbers, and Print sends the status through a temporary file and reads it back. Most texts
// are compared whole, so a change of wording or of a column shows up here. The measuring test
// forks a second process, because the status leaves its own process out of the clients.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What PrintChannelStatus writes for `name`, and its result.
std::pair<std::string, bool> Print(const std::wstring& name) {
  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  const bool found = PrintChannelStatus(file.get(), name.c_str());
  std::rewind(file.get());
  std::string text;
  for (int c; (c = std::fgetc(file.get())) != EOF;) text.push_back(static_cast<char>(c));
  return {text, found};
}

// "Local\<name>" as Linux names the block: "/<name>.<uid>".
std::string ObjectName(const std::wstring& name) {
  // Six characters, "Local\", are dropped from the front, so the name must begin with them.
  // Copying wide characters one by one into a narrow string is right only for ASCII names.
  return "/" + std::string(name.begin() + 6, name.end()) + "." + std::to_string(getuid());
}

class ChannelStatusTest : public ::testing::Test {
 protected:
  // Opens the block as the host would and writes a known state into it, the
  // newest frame `payload` bytes long.
  void Publish(std::uint32_t fps,
               std::uint32_t payload = static_cast<std::uint32_t>(Nv12FrameSize(640, 480))) {
    channel_ = Channel::OpenOrCreate(name_.c_str());
    ASSERT_TRUE(channel_.is_open());
    ChannelHeader& header = *channel_.header();
    StoreShared(header.width, 640u);
    StoreShared(header.height, 480u);
    StoreShared(header.fps, fps);
    StoreShared(header.producer_active, 1u);
    StoreShared(header.write_count, 1234u);
    StoreShared(header.consumed_count, 1233u);
    StoreShared(header.delivered_count, std::uint64_t{1200});
    // With 1234 frames written the newest is number 1233, and this is the slot where
    // NewestPayloadSize looks for it.
    StoreShared(channel_.slots()[1233 % kSlotCount].size, payload);
  }

  // A runtime folder of our own: no camera is published there.
  zarn::testing::TemporaryFolder runtime_;
  // Declared after the folder, whose path it needs, and before the channel, so that the block is
  // let go while the variable is still set.
  const zarn::testing::ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_.path()};
  const std::wstring name_ = zarn::testing::UniqueBlockName();
  Channel channel_;
};

TEST(ChannelStatusWindowTest, IsTwoFramePeriodsRoundedUpAndAtLeastHalfASecond) {
  struct Case {
    std::uint32_t fps;
    long long milliseconds;
  };
  // At 3 fps two periods are 666.7 ms, which shows the rounding up. 4 fps gives exactly the
  // minimum of 500, and from there on the minimum holds: 7 fps alone would need only 286 ms.
  constexpr Case kCases[] = {{1, 2000}, {3, 667}, {4, 500}, {7, 500}, {30, 500}, {60, 500}};
  for (const Case& c : kCases) {
    EXPECT_EQ(ObservationWindow(c.fps).count(), c.milliseconds) << c.fps;
  }
}

TEST_F(ChannelStatusTest, NoBlockIsReportedByItsLinuxNameAndNoneIsMade) {
  const auto [text, found] = Print(name_);
  EXPECT_FALSE(found);
  EXPECT_EQ(text, "No camera channel " + ObjectName(name_) + ": no host or camera has it open.\n");
  // This opens only a block that exists, so a null handle proves that printing left none behind.
  EXPECT_EQ(platform::OpenSharedMemory(name_.c_str(), kChannelSize), nullptr)
      << "the status view created the block";
}

TEST_F(ChannelStatusTest, PrintsTheHeaderAndChangesNoByteOfIt) {
  Publish(60);
  ChannelHeader before;
  std::memcpy(&before, channel_.header(), sizeof(before));
  const auto [text, found] = Print(name_);
  EXPECT_TRUE(found);
  // The producer flag is set but nothing moves the write count, hence "active, but no frame". This
  // process has the block mapped and is still not a client, since the status passes over its own
  // pid. 460800 is 640 * 480 * 3 / 2, the size of an NV12 frame.
  EXPECT_EQ(text, "Camera channel " + ObjectName(name_) + " (" +
                      platform::SharedMemoryPath(name_.c_str()) +
                      ")\n"
                      "  camera:           none published\n"
                      "  mode:             640x480 at 60 fps, frames of 460800 bytes\n"
                      "  producer:         active, but no frame in the last 500 ms\n"
                      "  last payload:     460800 bytes\n"
                      "  frames written:   1234\n"
                      "  frames delivered: 1200 real (black ones are not counted in the channel)\n"
                      "  client:           none attached\n");
  // Comparing raw bytes also covers header fields that the status does not print.
  EXPECT_EQ(std::memcmp(&before, channel_.header(), sizeof(before)), 0);
}

// A producer writing every 10 ms and a client taking a frame every
// millisecond, both in another process (as they are in use).
TEST_F(ChannelStatusTest, MeasuresTheProducersRateAndSeesTheClientPulling) {
  Publish(60);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const Channel channel = Channel::OpenExisting(name_.c_str());
    ChannelHeader* header = channel.header();
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the test process.
    if (header == nullptr) _exit(1);
    for (int tick = 0;; ++tick) {
      // Loading, adding and storing in separate steps is enough here because the child is the only
      // writer of both counts.
      StoreShared(header->delivered_count, LoadShared(header->delivered_count) + 1);
      if (tick % 10 == 0) StoreShared(header->write_count, LoadShared(header->write_count) + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const auto status = ReadChannelStatus(name_.c_str());
  // The child loops for ever, so it is killed and reaped before the first assertion that could
  // leave the test early.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  ASSERT_TRUE(status);
  EXPECT_GT(status->delivered_while_watching, 0u);
  EXPECT_GT(status->written_while_watching, 0u);
  // Frames at least 10 ms apart: never above 100 per second, however busy.
  EXPECT_GT(status->measured_fps, 0);
  // The margin over 100 is for the polling: a first change noticed 2 ms late shortens the span,
  // and 48 frames over 478 ms instead of 480 come to 100.4.
  EXPECT_LE(status->measured_fps, 102);
  ASSERT_TRUE(status->newest_frame_age);
  EXPECT_LE(*status->newest_frame_age, status->watched);
  ASSERT_EQ(status->clients.size(), 1u);
  EXPECT_EQ(status->clients[0].pid, other);
  EXPECT_NE(
      FormatChannelStatus(status, name_.c_str()).find("  client:           attached, pulling ("),
      std::string::npos);
}

TEST_F(ChannelStatusTest, AnUninitialisedBlockShowsTheDefaultModeAndStaysUninitialised) {
  // Made below the Channel class, so nothing has written a header: the block is all zeros and the
  // mode shown has to come from the defaults.
  const auto handle = platform::CreateSharedMemory(name_.c_str(), kChannelSize);
  ASSERT_NE(handle, nullptr);
  const auto [text, found] = Print(name_);
  EXPECT_TRUE(found);
  EXPECT_EQ(text, "Camera channel " + ObjectName(name_) + " (" +
                      platform::SharedMemoryPath(name_.c_str()) +
                      "), not initialised yet\n"
                      "  camera:           none published\n"
                      "  mode:             1920x1080 at 30 fps, frames of 3110400 bytes\n"
                      "  producer:         none\n"
                      "  frames written:   0\n"
                      "  frames delivered: 0 real (black ones are not counted in the channel)\n"
                      "  client:           none attached\n");
  // The header is read through a plain mapping, so that the check itself does not go through
  // Channel.
  void* view = platform::MapSharedMemory(handle, kChannelSize);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(static_cast<const ChannelHeader*>(view)->magic, 0u);
  platform::UnmapSharedMemory(view, kChannelSize);
  platform::CloseSharedMemory(handle);
}

TEST(ChannelStatusFormatTest, WritesEachFieldAsItIs) {
  ChannelStatus status;
  status.initialised = true;
  status.mode = {3840, 2160, 1};
  status.producer_active = true;
  // The largest 32-bit count, and for the delivered frames 2 to the power of 32, which prints as
  // 4294967296 only if it is kept in 64 bits throughout.
  status.write_count = 0xFFFFFFFFu;
  // A 3840x2160 frame takes 12441600 bytes, so this size brings out the note on the disagreement.
  status.newest_payload_size = 1382400;
  status.delivered_count = 0x100000000ull;
  status.measured_fps = 29.97;
  status.newest_frame_age = std::chrono::milliseconds(12);
  // The number of frames delivered while watching keeps its default of 0, which selects the "no
  // real frame taken" wording although clients are attached.
  status.watched = std::chrono::milliseconds(2000);
  status.cameras = {{L"Desk \u2013 cam", L"{S}", 41}};
  status.clients = {{42, "zarn-capture"}, {43, "zarn-camera-ser"}};
  // A name the system would refuse is shown as it is.
  EXPECT_EQ(FormatChannelStatus(status, L"Local\\Block \u2013 1"),
            "Camera channel Local\\Block \xE2\x80\x93 1\n"
            "  camera:           \"Desk \xE2\x80\x93 cam\", host pid 41\n"
            "  mode:             3840x2160 at 1 fps, frames of 12441600 bytes\n"
            "  producer:         active, 30.0 fps measured, newest frame 12 ms old\n"
            "  last payload:     1382400 bytes: the producer and the host disagree on the size\n"
            "  frames written:   4294967295\n"
            "  frames delivered: 4294967296 real (black ones are not counted in the channel)\n"
            "  client:           attached, no real frame taken in the last 2000 ms (it gets "
            "black ones while no new frame comes); pid 42 zarn-capture; pid 43 zarn-camera-ser\n");
  status.cameras = {{L"A", L"{S}", 10}, {L"B \u2013 2", L"{S}", 11}};
  const std::string text = FormatChannelStatus(status, L"Local\\Block");
  // Cuts out what lies between the first camera line and the mode line, which takes in the "shared
  // by" line that only two or more cameras produce.
  EXPECT_EQ(text.substr(text.find("  camera:"), text.find("  mode:") - text.find("  camera:")),
            "  camera:           \"A\", host pid 10\n"
            "  camera:           \"B \xE2\x80\x93 2\", host pid 11\n"
            "  shared by:        2 cameras: each shows what the host that wrote last sent\n");
}

}  // namespace
}  // namespace zarn::tools
