// The camera end to end on Linux, with the real programs: frames written to
// zarn-camera-host come out of the camera library, loaded through the
// registry by the camera client, byte-exact, in order, each at most once, with
// synthetic sample times; black while no host runs; a restarted host (in a new
// mode too) is picked up without reopening the camera; a second host beside a
// living one changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "client/camera_client.h"
#include "host/frame_intake.h"
#include "platform/published_cameras.h"
#include "platform/registry.h"
#include "platform/wide_text.h"
#include "tests/support/camera_samples.h"
#include "tests/support/camera_world.h"
#include "tests/support/child_process.h"
#include "tests/support/host_messages.h"
#include "tests/support/host_refusal_cases.h"
#include "tests/support/published_camera_wait.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"

namespace zarn {
namespace {

using testing::ChildProcess;

constexpr LONGLONG kFrameDuration = 333333;  // at 30 frames per second

std::vector<std::uint8_t> Card(std::uint32_t number, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> frame(Nv12FrameSize(width, height));
  tools::DrawTestCard(number, frame.data(), width, height);
  return frame;
}

// Waits (up to five seconds) until the newest frame the host published
// carries `stamp`.
bool WaitForNewestStamp(const Channel& channel, std::uint32_t stamp) {
  for (int attempt = 0; attempt < 2500; ++attempt) {
    const std::uint32_t written = std::atomic_ref(channel.header()->write_count).load();
    const FrameSlot& newest = channel.slots()[(written - 1) & 3];
    if (written != 0 && tools::DecodeFrameStamp(newest.payload, 320, 240) == stamp) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class EndToEndTest : public testing::CameraWorldTest {
 protected:
  EndToEndTest() : CameraWorldTest(ZARN_REGSVR_PATH, ZARN_CAMERA_LIBRARY_PATH) {}

  static std::unique_ptr<ChildProcess> StartHost(std::uint32_t width, std::uint32_t height) {
    auto host = std::make_unique<ChildProcess>(
        ZARN_HOST_PATH,
        std::vector<std::string>{"--width", std::to_string(width), "--height",
                                 std::to_string(height), "--fps", "30", "--name", "End to end"});
    EXPECT_TRUE(testing::WaitForPublishedCamera(host->pid()));
    return host;
  }

  static void Feed(ChildProcess& host, const std::vector<std::uint8_t>& frame) {
    const FramePacketHeader header{kPacketMagic, static_cast<std::uint32_t>(frame.size()), 0};
    ASSERT_TRUE(host.Write(&header, sizeof(header)));
    ASSERT_TRUE(host.Write(frame.data(), frame.size()));
  }

  // The next sample; its time must be the next synthetic one.
  client::CapturedFrame Next() {
    client::CapturedFrame frame;
    std::string error;
    EXPECT_TRUE(client_.NextFrame(&frame, &error)) << error;
    EXPECT_EQ(frame.time, samples_ * kFrameDuration) << "sample " << samples_;
    EXPECT_EQ(frame.duration, kFrameDuration);
    ++samples_;
    return frame;
  }

  // The next sample that is not black.
  client::CapturedFrame NextReal() {
    return testing::NextRealFrame([this] { return Next(); }, 500);
  }

  void OpenCamera() { testing::OpenAndStart(client_, L""); }

  LONGLONG samples_ = 0;
};

TEST_F(EndToEndTest, FedFramesArriveByteExactInOrderAndOnce) {
  auto host = StartHost(320, 240);
  OpenCamera();
  EXPECT_EQ(client_.mode().width, 320u);
  EXPECT_EQ(client_.mode().height, 240u);
  EXPECT_EQ(client_.mode().fps, 30u);

  for (std::uint32_t number = 0; number < 5; ++number) {
    const auto card = Card(number, 320, 240);
    Feed(*host, card);
    const client::CapturedFrame frame = NextReal();
    ASSERT_EQ(frame.nv12.size(), card.size());
    EXPECT_TRUE(frame.nv12 == card) << "frame " << number << " arrived altered";
    // Delivered once: the next request finds nothing new.
    EXPECT_TRUE(client::IsBlackFrame(Next().nv12, 320, 240)) << "frame " << number << " twice";
  }

  // Frames written faster than requested: only the newest is delivered.
  const Channel channel = Channel::OpenExisting();
  ASSERT_TRUE(channel.is_open());
  for (std::uint32_t number = 10; number < 13; ++number) Feed(*host, Card(number, 320, 240));
  // Asks only once the host has taken all three: the newest slot holds the last stamp.
  ASSERT_TRUE(WaitForNewestStamp(channel, 12));
  const client::CapturedFrame newest = NextReal();
  EXPECT_EQ(tools::DecodeFrameStamp(newest.nv12.data(), 320, 240), 12u);
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(EndToEndTest, BlackWithoutAHostAndFramesAgainFromAHostStartedLaterInANewMode) {
  auto host = StartHost(320, 240);
  OpenCamera();
  Feed(*host, Card(1, 320, 240));
  EXPECT_EQ(tools::DecodeFrameStamp(NextReal().nv12.data(), 320, 240), 1u);
  EXPECT_EQ(host->Wait(), 0);

  // No host: black frames of the last mode, timed as before.
  for (int i = 0; i < 3; ++i) {
    const client::CapturedFrame frame = Next();
    EXPECT_TRUE(client::IsBlackFrame(frame.nv12, frame.width, frame.height));
    EXPECT_EQ(frame.width, 320u);
  }

  // A new host in a new mode: the open camera delivers its frames at the new size.
  host = StartHost(640, 480);
  const auto card = Card(7, 640, 480);
  Feed(*host, card);
  const client::CapturedFrame frame = NextReal();
  EXPECT_EQ(frame.width, 640u);
  EXPECT_EQ(frame.height, 480u);
  EXPECT_TRUE(frame.nv12 == card);
  EXPECT_EQ(host->Wait(), 0);
}

TEST_F(EndToEndTest, TheCameraIsListedOnlyWhileItsHostLives) {
  auto host = StartHost(320, 240);
  ASSERT_EQ(platform::ListPublishedCameras().size(), 1u);
  EXPECT_EQ(host->Wait(), 0);
  EXPECT_TRUE(platform::ListPublishedCameras().empty()) << "after the host exited";

  host = StartHost(320, 240);
  ASSERT_EQ(platform::ListPublishedCameras().size(), 1u);
  host->Kill(SIGKILL);
  host->Wait();
  EXPECT_TRUE(platform::ListPublishedCameras().empty()) << "after the host was killed";

  std::string error;
  EXPECT_FALSE(client_.Open(L"", &error));
  EXPECT_EQ(error, "No camera is published. Start zarn-camera-host first.");
}

// A second host beside a living one is refused: the open camera keeps the
// first host's mode and shows its frames unaltered, before and after; once
// the first is killed, a new host takes over in its own mode.
TEST_F(EndToEndTest, ASecondHostLeavesTheFirstCameraAsItWasUntilItsHostIsGone) {
  auto first = StartHost(320, 240);
  OpenCamera();
  const auto before = Card(1, 320, 240);
  Feed(*first, before);
  EXPECT_TRUE(NextReal().nv12 == before);

  ChildProcess second(ZARN_HOST_PATH, {"--width", "640", "--height", "480", "--fps", "30"});
  EXPECT_EQ(second.Wait(), testing::kChannelTakenExitCode);
  EXPECT_EQ(second.error(), testing::HostRefusedLine(first->pid()) + "\n");

  const Channel channel = Channel::OpenExisting();
  ASSERT_TRUE(channel.is_open());
  EXPECT_EQ(channel.mode(), (VideoMode{320, 240, 30}));
  // Nothing new was published, and the camera's frames are the first host's.
  EXPECT_TRUE(client::IsBlackFrame(Next().nv12, 320, 240));
  const auto after = Card(2, 320, 240);
  Feed(*first, after);
  const client::CapturedFrame frame = NextReal();
  EXPECT_EQ(frame.width, 320u);
  EXPECT_TRUE(frame.nv12 == after);

  first->Kill(SIGKILL);
  first->Wait();
  auto next = StartHost(640, 480);
  const auto card = Card(3, 640, 480);
  Feed(*next, card);
  const client::CapturedFrame taken_over = NextReal();
  EXPECT_EQ(taken_over.width, 640u);
  EXPECT_TRUE(taken_over.nv12 == card);
  EXPECT_EQ(next->Wait(), 0);
}

TEST_F(EndToEndTest, TheClientExplainsAnUnregisteredCamera) {
  ChildProcess unregister(ZARN_REGSVR_PATH, {"--unregister", ZARN_CAMERA_LIBRARY_PATH});
  ASSERT_EQ(unregister.Wait(), 0);
  auto host = StartHost(320, 240);
  std::string error;
  EXPECT_FALSE(client_.Open(L"", &error));
  EXPECT_NE(error.find("is not registered"), std::string::npos) << error;
  EXPECT_EQ(host->Wait(), 0);
}

// A pipeline of the shipped programs: zarn-feed's options, then the host's.
std::string Pipeline(const std::string& feed, const std::string& host) {
  return std::string("exec \"") + ZARN_FEED_PATH + "\" " + feed + " | exec \"" + ZARN_HOST_PATH +
         "\" " + host;
}

// "Captured N frames" from zarn-capture's summary; -1 without one.
long long CapturedFrames(const std::string& error) {
  const std::size_t at = error.find("Captured ");
  return at == std::string::npos ? -1 : std::atoll(error.c_str() + at + 9);
}

// The shipped programs only: zarn-feed | zarn-camera-host, and zarn-capture.
TEST_F(EndToEndTest, TheProgramsTogether) {
  ChildProcess pipeline("/bin/sh", {"-c", Pipeline("--width 320 --height 240 --frames 60",
                                                   "--width 320 --height 240")});
  ASSERT_TRUE(testing::WaitForAnyPublishedCamera());
  const std::string clip = world_.path() + "/clip.y4m";
  ChildProcess capture(ZARN_CAPTURE_PATH, {"--frames", "30", "--verbose", "--y4m", clip,
                                           "--snapshot", world_.path() + "/snapshot.png"});
  ASSERT_EQ(capture.Wait(), 0) << capture.error();
  EXPECT_EQ(pipeline.Wait(), 0);

  // One line per frame: synthetic times from 0, and the fed frames' stamps
  // strictly increasing, none twice.
  std::istringstream lines(capture.error());
  std::string line;
  long long index = 0;
  long long last_stamp = -1;
  int real = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("frame ", 0) != 0) continue;
    long long frame = 0, time = 0, duration = 0;
    int black = 0;
    char stamp[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "frame %lld time %lld duration %lld size 320x240 black %d stamp %15s",
                          &frame, &time, &duration, &black, stamp),
              5)
        << line;
    EXPECT_EQ(frame, index);
    EXPECT_EQ(time, index * kFrameDuration);
    EXPECT_EQ(duration, kFrameDuration);
    if (black == 0) {
      ++real;
      const long long number = std::atoll(stamp);
      EXPECT_GT(number, last_stamp) << line;
      last_stamp = number;
    }
    ++index;
  }
  EXPECT_EQ(index, 30);
  // How many fed frames a request finds depends on the machine's load; the
  // stamps say each real one was fed, in order, once.
  EXPECT_GT(real, 0);
  EXPECT_LT(last_stamp, 60) << "a stamp the feed never wrote";
  EXPECT_NE(capture.error().find("Captured 30 frames from \"Tavlo Virtual Camera\""),
            std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(clip),
            std::string("YUV4MPEG2 W320 H240 F30:1 Ip A1:1 C420jpeg\n").size() +
                30 * (6 + Nv12FrameSize(320, 240)));
  EXPECT_TRUE(std::filesystem::exists(world_.path() + "/snapshot.png"));
}

// zarn-regsvr given a bare name takes the file in the current folder, says
// what it did on standard output, and a path it cannot register is named as
// such rather than as a bare failure.
TEST_F(EndToEndTest, RegsvrTakesABareNameFromTheCurrentFolder) {
  const std::filesystem::path library = std::filesystem::canonical(ZARN_CAMERA_LIBRARY_PATH);
  {
    ChildProcess unregister(ZARN_REGSVR_PATH, {"--unregister", library.string()});
    ASSERT_EQ(unregister.Wait(), 0) << unregister.error();
  }
  ChildProcess bare("/bin/sh",
                    {"-c", "cd \"$1\" && exec \"$0\" \"$2\"", ZARN_REGSVR_PATH,
                     library.parent_path().string(), library.filename().string()},
                    {}, true);
  EXPECT_EQ(bare.Wait(), 0) << bare.error();
  EXPECT_EQ(bare.output().rfind("Registered " + library.string() + " ", 0), 0u) << bare.output();
  EXPECT_EQ(bare.error(), "");
  std::wstring registered;
  EXPECT_EQ(platform::ReadRegistryString(
                platform::RegistryHive::kCurrentUser,
                L"Software\\Classes\\CLSID\\{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}\\InprocServer32",
                nullptr, &registered),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(registered, platform::Utf8ToWide(library.string()));

  const std::filesystem::path odd = world_.path() + "/line\nbreak";
  std::filesystem::create_directory(odd);
  std::filesystem::copy_file(library, odd / "libzarn-camera.so");
  ChildProcess broken(ZARN_REGSVR_PATH, {(odd / "libzarn-camera.so").string()});
  EXPECT_EQ(broken.Wait(), 1);
  EXPECT_NE(broken.error().find("line break"), std::string::npos) << broken.error();
}

// A library in a folder others can write is neither registered by zarn-regsvr
// nor loaded from a registration: another user could swap it for their code.
TEST_F(EndToEndTest, ALibraryOthersCanChangeIsNeitherRegisteredNorLoaded) {
  const std::filesystem::path open = world_.path() + "/open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  const std::filesystem::path copy = open / "libzarn-camera.so";
  std::filesystem::copy_file(ZARN_CAMERA_LIBRARY_PATH, copy);

  ChildProcess regsvr(ZARN_REGSVR_PATH, {copy.string()});
  EXPECT_EQ(regsvr.Wait(), 1);
  EXPECT_NE(regsvr.error().find("will not load " + copy.string() + ": "), std::string::npos)
      << regsvr.error();
  EXPECT_NE(regsvr.error().find("is writable by everyone"), std::string::npos) << regsvr.error();

  // As if registered by hand, or before the library's folder was opened up.
  platform::RegistryKey key;
  ASSERT_EQ(platform::CreateRegistryKey(
                platform::RegistryHive::kCurrentUser,
                L"Software\\Classes\\CLSID\\{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}\\InprocServer32",
                &key),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(platform::SetRegistryString(key, nullptr, platform::Utf8ToWide(copy.string()).c_str()),
            static_cast<DWORD>(ERROR_SUCCESS));
  platform::CloseRegistryKey(key);
  auto host = StartHost(320, 240);
  std::string error;
  EXPECT_FALSE(client_.Open(L"", &error));
  EXPECT_NE(error.find("Will not load the camera library " + copy.string()), std::string::npos)
      << error;
  EXPECT_NE(error.find("is writable by everyone"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(host->Wait(), 0);
}

// --until-interrupted, for piping into a player: Ctrl-C ends it with a whole
// clip of the frames captured and the summary, exit 0.
TEST_F(EndToEndTest, CaptureUntilInterruptedEndsWholeOnCtrlC) {
  ChildProcess pipeline("/bin/sh", {"-c", Pipeline("--width 320 --height 240 --frames 90",
                                                   "--width 320 --height 240")});
  ASSERT_TRUE(testing::WaitForAnyPublishedCamera());
  const std::string clip = world_.path() + "/clip.y4m";
  ChildProcess capture(ZARN_CAPTURE_PATH, {"--until-interrupted", "--y4m", clip});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  capture.Kill(SIGINT);
  ASSERT_EQ(capture.Wait(), 0) << capture.error();
  const long long frames = CapturedFrames(capture.error());
  EXPECT_GT(frames, 0) << capture.error();
  EXPECT_EQ(std::filesystem::file_size(clip),
            std::string("YUV4MPEG2 W320 H240 F30:1 Ip A1:1 C420jpeg\n").size() +
                static_cast<std::uintmax_t>(frames) * (6 + Nv12FrameSize(320, 240)));
  EXPECT_EQ(pipeline.Wait(), 0);
}

// zarn-feed and zarn-camera-host given different sizes: the picture is
// garbled, and zarn-capture says why, once.
TEST_F(EndToEndTest, CaptureWarnsOnceOfPayloadsOfTheWrongSize) {
  ChildProcess pipeline("/bin/sh", {"-c", Pipeline("--width 320 --height 240 --frames 60",
                                                   "--width 640 --height 480")});
  ASSERT_TRUE(testing::WaitForAnyPublishedCamera());
  ChildProcess capture(ZARN_CAPTURE_PATH, {"--frames", "20"});
  ASSERT_EQ(capture.Wait(), 0) << capture.error();
  const std::string warning =
      "zarn-capture: frames of 115200 bytes for a 640x480 mode: the producer and the host "
      "disagree on the size\n";
  const std::size_t at = capture.error().find(warning);
  ASSERT_NE(at, std::string::npos) << capture.error();
  EXPECT_EQ(capture.error().find(warning, at + 1), std::string::npos) << "said more than once";
  EXPECT_EQ(pipeline.Wait(), 0);
}

}  // namespace
}  // namespace zarn
