// The producer library through its C++ wrapper and C API, publishing from
// this process and through the real zarn-camera-host: frames of every format
// land in the channel as their conversion, wrong frames and modes are refused
// before anything is written, and each way a started host can fail or die
// comes back as its status, exit code and message, never as a signal. Hosts
// that must fail in ways the platform stand-in cannot provoke are small
// scripts saying what the host says.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "platform/linux/shared_memory_name.h"
#include "platform/published_cameras.h"
#include "platform/wide_text.h"
#include "tests/support/host_messages.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "zarn/zarn_producer.hpp"

namespace zarn {
namespace {

// Opens cameras through the C++ wrapper and the C API, then checks what reaches the shared channel
// and what comes back on failure. The fixture holds its own handle to the channel, through which
// the tests read the write count, the slots and the mode that a camera leaves there. It also
// points ZARN_CAMERA_HOST at the real host, and a test that needs another one overrides the
// variable for a scope. Since the channel outlives a camera, its write count is compared with a
// value read earlier and not with zero.
constexpr std::uint32_t kWidth = 320, kHeight = 240;
// NV12 takes one and a half bytes a pixel: 320 * 240 * 3 / 2 = 115200.
constexpr std::size_t kNv12Size = Nv12FrameSize(kWidth, kHeight);

using zarn::testing::ScopedEnvironment;

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The product i * 7 repeats every 256 bytes, so i >> 9 adds one more for each 512 bytes to
    // tell distant parts apart. With seed 1, byte 0 is 31 and byte 512 is 32. Seeds 1 and 2 differ
    // in every byte, by 31.
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed * 31 + (i >> 9));
  }
  return bytes;
}

// Opens a camera published from this process or, with `host`, through a
// started host.
zarn_status Open(std::uint32_t width, std::uint32_t height, const char* name,
                 zarn_pixel_format format, bool host, zarn_camera** camera) {
  // The initializer fills in struct_size, without which the options are refused, as
  // BadArgumentsAreRefusedBeforeAnythingStarts shows.
  zarn_camera_options options = ZARN_CAMERA_OPTIONS_INIT;
  options.use_host = host ? 1 : 0;
  return zarn_camera_open_with_options(width, height, 30, name, format, &options, camera);
}

// The pid of our child running the host, or -1.
pid_t HostChild() {
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  // If /proc cannot be opened the loop body never runs and the result stays -1.
  while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    // Entries that are not processes either have no such file or do not match the fields below, so
    // they need no filter of their own.
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string pid, name, state;
    pid_t parent = 0;
    // Linux keeps 15 characters of a process name, so the 16 of zarn-camera-host lose their last
    // one, and stat puts the name in parentheses. The parent test leaves out hosts started by
    // other programs.
    if (stat >> pid >> name >> state >> parent && parent == getpid() &&
        name == "(zarn-camera-hos)") {
      found = static_cast<pid_t>(std::stol(pid));
    }
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// Gives each test a folder for scripts, the real host in the environment and an open channel to
// look into.
class ProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Held here, the block outlives each camera.
    channel_ = Channel::OpenOrCreate();
    ASSERT_TRUE(channel_.is_open());
  }

  // Waits until `count` frames have been published in all.
  bool WaitForFrames(std::uint32_t count) const {
    // The limit turns a lost frame into a failed test instead of one that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Through a host, a send can return while its frame is still in the pipe, so the count has to
    // be polled. The test is for at least `count`; a test that must rule out extra frames compares
    // the count exactly as well.
    while (LoadShared(channel_.header()->write_count) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // A script that plays the host: `body` after the shebang.
  std::string ScriptHost(const std::string& body) {
    // The running number gives each script of a test its own path.
    const std::string path = folder_.path() + "/host-" + std::to_string(scripts_++);
    // The stream is a temporary, so the script is flushed and closed by the end of this statement,
    // before anyone can run it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // The script is started as a program and so needs its execute bit.
    chmod(path.c_str(), 0700);
    return path;
  }

  // A member, so that it can reach the channel, and void, as the ASSERT macros inside it require.
  void SendFromTwoThreads(bool host);

  testing::TemporaryFolder folder_;
  // Restored after each test; a test's own ScopedEnvironment on the same variable takes its place
  // for as long as that one lives.
  ScopedEnvironment host_{"ZARN_CAMERA_HOST", ZARN_HOST_PATH};
  Channel channel_;
  int scripts_ = 0;
};

// The expected picture comes from zarn_convert_to_nv12, so this proves that the camera path agrees
// with the plain conversion, not that the colours themselves are right.
TEST_F(ProducerTest, EveryFormatLandsInTheChannelAsItsConversion) {
  struct Case {
    zarn_pixel_format format;
    std::size_t stride;  // 0: packed
    std::size_t size;
  };
  // 320x240 is 76800 pixels: three bytes each make 230400, four make 307200, two make 153600, and
  // the 4:2:0 formats take 115200. The padded RGB rows are 960 + 64 = 1024 bytes. The padded I420
  // has luma rows of 322 bytes and two chroma planes of 120 rows at half that stride, 161, which
  // makes 115920 in all.
  constexpr Case kCases[] = {
      {ZARN_FORMAT_RGB, 0, 230400},
      {ZARN_FORMAT_BGR, 0, 230400},
      {ZARN_FORMAT_RGBA, 0, 307200},
      {ZARN_FORMAT_BGRA, 0, 307200},
      {ZARN_FORMAT_GRAY, 0, 76800},
      {ZARN_FORMAT_I420, 0, 115200},
      {ZARN_FORMAT_NV12, 0, 115200},
      {ZARN_FORMAT_YUYV, 0, 153600},
      {ZARN_FORMAT_UYVY, 0, 153600},
      {ZARN_FORMAT_RGB, kWidth * 3 + 64, 1024 * 240},
      {ZARN_FORMAT_I420, kWidth + 2, 322 * 240 + 2 * 161 * 120},
  };
  // Read once and then counted along by hand over all the cases, because the count carries on from
  // one camera to the next.
  std::uint32_t published = LoadShared(channel_.header()->write_count);
  for (const Case& c : kCases) {
    const std::string label =
        "format " + std::to_string(c.format) + " stride " + std::to_string(c.stride);
    // A new camera for each format, opened while the fixture keeps the same channel.
    Camera camera(kWidth, kHeight, 30, "Producer test", c.format);
    EXPECT_EQ(camera.name(), "Producer test");
    EXPECT_EQ(LoadShared(channel_.header()->width), kWidth) << "published when open returns";
    // Two frames: the converter's scratch is reused, so the second must not
    // carry anything of the first.
    for (unsigned seed = 1; seed <= 2; ++seed) {
      // Made anew for each frame, so a picture left from the first seed cannot pass for the
      // second.
      std::vector<std::uint8_t> nv12(kNv12Size);
      const auto frame = Pattern(c.size, seed);
      ASSERT_EQ(zarn_convert_to_nv12(c.format, kWidth, kHeight, frame.data(), frame.size(),
                                     c.stride, nv12.data()),
                ZARN_OK)
          << label << ": " << zarn_last_error();
      camera.Send(frame.data(), frame.size(), c.stride);
      ++published;
      ASSERT_TRUE(WaitForFrames(published)) << label;
      // The count is raised past the frame just written, so that frame sits at count - 1. The
      // slots are used in turn, hence the remainder.
      const FrameSlot& slot = channel_.slots()[(published - 1) % kSlotCount];
      ASSERT_EQ(LoadShared(slot.size), kNv12Size) << label;
      EXPECT_EQ(std::memcmp(slot.payload, nv12.data(), kNv12Size), 0) << label << " frame " << seed;
    }
    // Counts this camera's frames alone, unlike the channel's running total.
    EXPECT_EQ(camera.frames_sent(), 2u) << label;
    camera.Close();
    EXPECT_EQ(LoadShared(channel_.header()->producer_active), 0u) << label << ": camera removed";
  }
}

// Sends on one camera from two threads at once. Published from this process,
// every frame is converted and published whole; through a host, frames larger
// than the pipe make each write come in parts, and every packet reaches the
// host whole and unmixed, so it refuses none. Either way every frame is
// published and the last is one of the two pictures.
TEST_F(ProducerTest, TwoThreadsSendingOnOneCameraLoseNoFrame) {
  // The trace names the path in any failure reported from the helper.
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "through a host" : "in process");
    SendFromTwoThreads(host);
  }
}

void ProducerTest::SendFromTwoThreads(bool host) {
  // One NV12 picture is 1280 * 720 * 3 / 2 = 1382400 bytes, and 100 frames from each thread give
  // the two sends many chances to overlap.
  constexpr std::uint32_t kBigWidth = 1280, kBigHeight = 720, kPerThread = 100;
  const std::uint32_t before = LoadShared(channel_.header()->write_count);
  zarn_camera* camera = nullptr;
  ASSERT_EQ(Open(kBigWidth, kBigHeight, "Two threads", ZARN_FORMAT_RGB, host, &camera), ZARN_OK)
      << zarn_last_error();
  // The braces make the product a std::size_t from the first factor on; it comes to 2764800 bytes.
  const std::size_t rgb_size = std::size_t{kBigWidth} * kBigHeight * 3;
  std::vector<std::uint8_t> frames[2], pictures[2];
  for (unsigned thread = 0; thread < 2; ++thread) {
    // Seeds 1 and 2 give the threads pictures that can be told apart.
    frames[thread] = Pattern(rgb_size, thread + 1);
    pictures[thread].resize(Nv12FrameSize(kBigWidth, kBigHeight));
    ASSERT_EQ(zarn_convert_to_nv12(ZARN_FORMAT_RGB, kBigWidth, kBigHeight, frames[thread].data(),
                                   rgb_size, 0, pictures[thread].data()),
              ZARN_OK);
  }
  // Each thread writes only its own element of these two arrays, and they are read after the
  // joins, so no lock is needed.
  zarn_status results[2] = {ZARN_OK, ZARN_OK};
  std::string reasons[2];
  std::vector<std::thread> senders;
  for (int thread = 0; thread < 2; ++thread) {
    senders.emplace_back([&, thread] {
      // A thread stops at its first failure, which keeps that status and the reason that belongs
      // to it.
      for (std::uint32_t i = 0; i < kPerThread && results[thread] == ZARN_OK; ++i) {
        results[thread] = zarn_camera_send(camera, frames[thread].data(), rgb_size, 0);
        if (results[thread] != ZARN_OK) reasons[thread] = zarn_last_error();
      }
    });
  }
  // The joins come before the results are read and before the camera is closed, since the threads
  // use both.
  for (std::thread& sender : senders) sender.join();
  for (int thread = 0; thread < 2; ++thread) {
    EXPECT_EQ(results[thread], ZARN_OK) << "thread " << thread << ": " << reasons[thread];
  }
  // 200 in all. An update lost between the threads would leave the count short.
  EXPECT_EQ(zarn_camera_frames_sent(camera), 2 * kPerThread);
  ASSERT_TRUE(WaitForFrames(before + 2 * kPerThread));
  // Both threads are done and their 200 frames have arrived, so the newest slot no longer changes
  // while it is compared.
  const std::uint32_t published = LoadShared(channel_.header()->write_count);
  const FrameSlot& last = channel_.slots()[(published - 1) % kSlotCount];
  // Which thread sends last is not fixed, so either picture will do. A slot holding parts of both
  // would match neither.
  EXPECT_TRUE(std::memcmp(last.payload, pictures[0].data(), pictures[0].size()) == 0 ||
              std::memcmp(last.payload, pictures[1].data(), pictures[1].size()) == 0);
  EXPECT_EQ(zarn_camera_host_exit_code(camera), -1) << "a host runs on";
  EXPECT_EQ(zarn_camera_close(camera), ZARN_OK) << zarn_last_error();
  EXPECT_EQ(LoadShared(channel_.header()->producer_active), 0u);
}

TEST_F(ProducerTest, AFrameOfTheWrongSizeIsRefusedAndNothingIsWritten) {
  // The empty name stands for the default one, which the next line checks.
  Camera camera(kWidth, kHeight, 30, "", ZARN_FORMAT_RGB);
  EXPECT_EQ(camera.name(), "Tavlo Virtual Camera");
  const std::uint32_t before = LoadShared(channel_.header()->write_count);
  struct Case {
    std::size_t size, stride;
    const char* reason;
  };
  // An RGB frame needs 320 * 240 * 3 = 230400 bytes. The first case passes four bytes a pixel, the
  // second a 1280x720 frame, and the third has the right size but a stride of 100 where a row
  // needs 960.
  constexpr Case kCases[] = {
      {kWidth * kHeight * 4, 0, "a 320x240 rgb24 frame is 230400 bytes, not 307200"},
      {1280 * 720 * 3, 0, "is 230400 bytes, not 2764800"},
      {kWidth * kHeight * 3, 100, "the stride 100 is shorter"},
  };
  // As large as the biggest case, so each size passed stays within the buffer.
  const auto frame = Pattern(1280 * 720 * 3, 1);
  for (const Case& c : kCases) {
    // The wrapper reports a refusal by throwing, so reaching the line after Send means that the
    // frame was accepted.
    try {
      camera.Send(frame.data(), c.size, c.stride);
      ADD_FAILURE() << c.reason << ": accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.status(), ZARN_ERROR_FRAME);
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(camera.frames_sent(), 0u);
  // A good frame sent last makes the count conclusive: had a refused frame been written as well,
  // the total would exceed before + 1.
  camera.Send(frame.data(), kWidth * kHeight * 3);
  ASSERT_TRUE(WaitForFrames(before + 1));
  EXPECT_EQ(LoadShared(channel_.header()->write_count), before + 1);
}

// Strides whose size products wrap around (the size that comes with them is
// what the wrap gives) or that libyuv's ints cannot hold: each refused as a
// frame error in every format, through a camera and the plain conversion,
// and nothing is read or written (a frame accepted would be read far past the
// small buffer given).
TEST_F(ProducerTest, HostileStridesAreRefusedInEveryFormatAndNothingIsWritten) {
  const std::uint32_t before = LoadShared(channel_.header()->write_count);
  const auto frame = Pattern(kWidth * kHeight * 4, 1);
  std::vector<std::uint8_t> nv12(kNv12Size);
  for (int value = ZARN_FORMAT_RGB; value <= ZARN_FORMAT_UYVY; ++value) {
    const auto format = static_cast<zarn_pixel_format>(value);
    zarn_camera* camera = nullptr;
    ASSERT_EQ(Open(kWidth, kHeight, "Hostile strides", format, /*host=*/false, &camera), ZARN_OK)
        << zarn_last_error();
    std::size_t packed = kWidth;
    if (format == ZARN_FORMAT_RGB || format == ZARN_FORMAT_BGR) packed = kWidth * 3;
    if (format == ZARN_FORMAT_RGBA || format == ZARN_FORMAT_BGRA) packed = kWidth * 4;
    if (format == ZARN_FORMAT_YUYV || format == ZARN_FORMAT_UYVY) packed = kWidth * 2;
    const std::size_t rows =
        format == ZARN_FORMAT_I420 || format == ZARN_FORMAT_NV12 ? kHeight * 3 / 2 : kHeight;
    const std::size_t strides[] = {(std::size_t{1} << 63) + packed,
                                   std::numeric_limits<std::size_t>::max(), std::size_t{1} << 31,
                                   (std::size_t{1} << 32) + packed};
    for (const std::size_t stride : strides) {
      // The plain formula's size, wrapped, and the packed frame's.
      for (const std::size_t size : {stride * rows, packed * rows}) {
        const std::string label = "format " + std::to_string(value) + " stride " +
                                  std::to_string(stride) + " size " + std::to_string(size);
        EXPECT_EQ(zarn_camera_send(camera, frame.data(), size, stride), ZARN_ERROR_FRAME) << label;
        EXPECT_NE(std::string(zarn_last_error()).find("is too large"), std::string::npos)
            << label << ": " << zarn_last_error();
        EXPECT_EQ(
            zarn_convert_to_nv12(format, kWidth, kHeight, frame.data(), size, stride, nv12.data()),
            ZARN_ERROR_FRAME)
            << label;
      }
    }
    EXPECT_EQ(zarn_camera_frames_sent(camera), 0u);
    EXPECT_EQ(zarn_camera_close(camera), ZARN_OK);
  }
  EXPECT_EQ(LoadShared(channel_.header()->write_count), before);
  // Dimensions whose rows no int counts are refused by the conversion too.
  EXPECT_EQ(zarn_convert_to_nv12(ZARN_FORMAT_BGRA, 1u << 30, 2, frame.data(), std::size_t{1} << 33,
                                 0, nv12.data()),
            ZARN_ERROR_FRAME);
}

// A name is UTF-8 of at most 1024 bytes: any other is an argument error,
// whichever way the camera would be published, and nothing is published.
TEST_F(ProducerTest, AnOverLongOrMalformedNameIsRefusedBeforeAnythingIsPublished) {
  struct Case {
    const char* label;
    std::string name;
    const char* reason;
  };
  const Case kCases[] = {
      {"70,000 bytes", std::string(70000, 'n'),
       "the camera name is 70000 bytes long: at most 1024 bytes of UTF-8"},
      {"one byte too many", std::string(1025, 'n'), "is 1025 bytes long"},
      {"not UTF-8", "\xFF\xFE bad", "the camera name is not UTF-8 text"},
      {"an overlong slash", "Desk\xC0\xAF", "not UTF-8"},
      {"a lone surrogate", "Desk \xED\xA0\x80", "not UTF-8"},
      {"cut short", "Caf\xC3", "not UTF-8"},
  };
  const std::uint32_t width_before = LoadShared(channel_.header()->width);
  for (const Case& c : kCases) {
    for (const bool host : {false, true}) {
      zarn_camera* camera = nullptr;
      EXPECT_EQ(Open(kWidth, kHeight, c.name.c_str(), ZARN_FORMAT_RGB, host, &camera),
                ZARN_ERROR_ARGUMENT)
          << c.label;
      EXPECT_EQ(camera, nullptr);
      EXPECT_NE(std::string(zarn_last_error()).find(c.reason), std::string::npos)
          << c.label << ": " << zarn_last_error();
    }
  }
  EXPECT_EQ(HostChild(), -1) << "no host was started";
  for (const auto& published : platform::ListPublishedCameras()) {
    EXPECT_NE(published.owner_pid, getpid()) << "a camera was published";
  }
  EXPECT_EQ(LoadShared(channel_.header()->width), width_before);
  // The longest name, of characters of every length, is published as it is.
  std::string longest;
  while (longest.size() + 10 <= 1024) longest += "A\u00e9\u2013\U0001F3A5";
  longest.resize(1024, 'z');
  Camera camera(kWidth, kHeight, 30, longest, ZARN_FORMAT_RGB);
  EXPECT_EQ(camera.name(), longest);
  bool listed = false;
  for (const auto& published : platform::ListPublishedCameras()) {
    listed = listed || published.friendly_name == platform::Utf8ToWide(longest);
  }
  EXPECT_TRUE(listed);
}

// A second camera published from the same process is refused as taken, in
// words that do not make this process someone else.
TEST_F(ProducerTest, ASecondCameraInTheSameProcessIsRefusedSayingSo) {
  Camera first(kWidth, kHeight, 30, "First", ZARN_FORMAT_RGB);
  zarn_camera* second = nullptr;
  EXPECT_EQ(Open(kWidth, kHeight, "Second", ZARN_FORMAT_RGB, /*host=*/false, &second),
            ZARN_ERROR_CHANNEL_TAKEN);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(std::string(zarn_last_error()), zarn::testing::ProducerRefusedInThisProcessReason());
}

// A process forked from the application has a copy of the camera but neither
// its channel nor its host: its sends fail saying whose camera it is, and the
// application's own sends go on.
TEST_F(ProducerTest, ASendFromAForkedChildFailsSayingWhoseCameraItIs) {
  for (const bool host : {false, true}) {
    zarn_camera* camera = nullptr;
    ASSERT_EQ(Open(kWidth, kHeight, "Forked", ZARN_FORMAT_GRAY, host, &camera), ZARN_OK)
        << zarn_last_error();
    const auto frame = Pattern(kWidth * kHeight, 3);
    const std::string owner =
        "this camera belongs to the process that opened it (PID " + std::to_string(getpid()) + ")";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool refused =
          zarn_camera_send(camera, frame.data(), frame.size(), 0) == ZARN_ERROR_ARGUMENT &&
          std::string(zarn_last_error()).starts_with(owner) &&
          std::string(zarn_last_error()).find("forked from it, cannot send to it") !=
              std::string::npos;
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (host ? "host" : "in process") << ": the child's send was not refused as not its own";
    const std::uint32_t before = LoadShared(channel_.header()->write_count);
    EXPECT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_OK)
        << zarn_last_error();
    EXPECT_TRUE(WaitForFrames(before + 1));
    EXPECT_EQ(zarn_camera_close(camera), ZARN_OK) << zarn_last_error();
  }
}

// Another process of the user cuts the channel's file short between two
// sends: the second fails with an error, as does every later one, and the
// process lives on (a write into the lost pages would raise SIGBUS).
TEST_F(ProducerTest, AChannelCutShortBetweenTwoSendsFailsTheSecondWithAnError) {
  zarn_camera* camera = nullptr;
  ASSERT_EQ(Open(kWidth, kHeight, "Cut short", ZARN_FORMAT_NV12, /*host=*/false, &camera), ZARN_OK)
      << zarn_last_error();
  const auto frame = Pattern(kNv12Size, 4);
  const std::uint32_t before = LoadShared(channel_.header()->write_count);
  ASSERT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_OK);
  ASSERT_TRUE(WaitForFrames(before + 1));
  ASSERT_EQ(truncate(platform::SharedMemoryPath(kChannelName).c_str(), 4096), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_ERROR_SYSTEM);
    EXPECT_EQ(std::string(zarn_last_error()),
              "the frame channel was cut short by another process, so this camera can send no "
              "more frames: close it and open another");
  }
  EXPECT_EQ(zarn_camera_frames_sent(camera), 1u);
  EXPECT_EQ(zarn_camera_close(camera), ZARN_OK);
}

// The same cut while a thread sends 4K frames as fast as it can: whether the
// cut comes between two sends or during one, a send fails and nothing faults.
TEST_F(ProducerTest, AChannelCutShortDuringSendsFailsASendNotTheProcess) {
  zarn_camera* camera = nullptr;
  ASSERT_EQ(Open(3840, 2160, "Cut short", ZARN_FORMAT_NV12, /*host=*/false, &camera), ZARN_OK)
      << zarn_last_error();
  const std::vector<std::uint8_t> frame(Nv12FrameSize(3840, 2160), 0x40);
  const std::uint32_t before = LoadShared(channel_.header()->write_count);
  std::atomic<bool> failed{false};
  std::thread sender([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!failed && std::chrono::steady_clock::now() < deadline) {
      failed = zarn_camera_send(camera, frame.data(), frame.size(), 0) == ZARN_ERROR_SYSTEM;
    }
  });
  const bool sending = WaitForFrames(before + 3);
  EXPECT_EQ(truncate(platform::SharedMemoryPath(kChannelName).c_str(), 4096), 0);
  sender.join();
  EXPECT_TRUE(sending);
  EXPECT_TRUE(failed) << "no send failed within a minute of the cut";
  EXPECT_EQ(zarn_camera_close(camera), ZARN_OK);
}

TEST_F(ProducerTest, AKilledHostTurnsTheNextSendIntoAnErrorNotASignal) {
  // SIGPIPE's default action would end this test program.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  zarn_camera* camera = nullptr;
  ASSERT_EQ(Open(kWidth, kHeight, "Doomed", ZARN_FORMAT_GRAY, /*host=*/true, &camera), ZARN_OK)
      << zarn_last_error();
  // A gray frame has one byte a pixel, so width times height is its full size.
  const std::vector<std::uint8_t> frame(kWidth * kHeight, 100);
  ASSERT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_OK);
  EXPECT_EQ(zarn_camera_host_exit_code(camera), -1);
  const pid_t host = HostChild();
  // This has to stop the test on -1, because kill with pid -1 signals every process it is allowed
  // to reach.
  ASSERT_GT(host, 0);
  ASSERT_EQ(kill(host, SIGKILL), 0);
  // The pipe may still take a frame or two before the kill lands.
  zarn_status status = ZARN_OK;
  // Up to 100 tries with 10 ms between them give the kill about a second to show.
  for (int i = 0; i < 100 && status == ZARN_OK; ++i) {
    status = zarn_camera_send(camera, frame.data(), frame.size(), 0);
    if (status == ZARN_OK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, ZARN_ERROR_HOST_EXITED);
  EXPECT_NE(std::string(zarn_last_error()).find("the camera host was killed by signal 9"),
            std::string::npos)
      << zarn_last_error();
  // 128 + 9 = 137, the way a shell reports a killed program.
  EXPECT_EQ(zarn_camera_host_exit_code(camera), 128 + SIGKILL);
  // And every send after it.
  EXPECT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_ERROR_HOST_EXITED);
  // Closing still releases the camera's handle but repeats how the host ended.
  EXPECT_EQ(zarn_camera_close(camera), ZARN_ERROR_HOST_EXITED);
  std::signal(SIGPIPE, previous);
}

// A script host saying the host's `line` and exiting with `code`.
std::string FailingHost(const std::string& line, int code) {
  return "echo '" + line + "' >&2; exit " + std::to_string(code) + "\n";
}

TEST_F(ProducerTest, EachWayTheHostEndsBecomesItsStatusWithExitCodeAndMessage) {
  using testing::HostLine;
  struct Case {
    const char* label;
    std::string script;
    zarn_status open_status;
    zarn_status send_status;
    const char* reason;
  };
  const Case kCases[] = {
      // The mode is checked before any host starts: exit code 1 is Media
      // Foundation failing.
      {"startup failed",
       FailingHost(HostLine(kHostStartupFailedLine, 0x80004005u), kHostExitNotStarted),
       ZARN_ERROR_SYSTEM, ZARN_OK,
       "Media Foundation did not start (the camera host exited with code 1: MFStartup failed "
       "0x80004005)"},
      {"no facility",
       FailingHost(HostLine(kHostCreateFailedLine, 0x8007007Fu), kHostExitNoVirtualCamera),
       ZARN_ERROR_NO_VIRTUAL_CAMERA, ZARN_OK,
       "this system cannot publish a virtual camera (the camera host exited with code 2: "
       "MFCreateVirtualCamera failed 0x8007007F)"},
      {"start failed",
       FailingHost(HostLine(kHostStartFailedLine, 0x8007000Eu), kHostExitCameraStartFailed),
       ZARN_ERROR_CAMERA_START, ZARN_OK,
       "the camera failed to start (the camera host exited with code 3: vcam->Start failed "
       "0x8007000E)"},
      {"other exit", FailingHost("something else", 7), ZARN_ERROR_HOST_EXITED, ZARN_OK,
       "the camera host exited with code 7: something else before publishing the camera"},
      // The real host, whose first packet loses its first 16 bytes on the way.
      {"bad packet",
       "fifo=\"$(mktemp -u)\"; mkfifo \"$fifo\"; exec 3<&0\n"
       "{ rm \"$fifo\"; head -c 16 >/dev/null; exec cat; } <&3 >\"$fifo\" &\n"
       "exec \"" ZARN_HOST_PATH "\" \"$@\" <\"$fifo\" 3<&-\n",
       ZARN_OK, ZARN_ERROR_HOST_EXITED,
       "the camera host exited with code 0: Invalid Tavlo frame packet."},
  };
  const auto frame = Pattern(kNv12Size, 3);
  for (const Case& c : kCases) {
    ScopedEnvironment host("ZARN_CAMERA_HOST", ScriptHost(c.script));
    zarn_camera* camera = nullptr;
    ASSERT_EQ(Open(kWidth, kHeight, nullptr, ZARN_FORMAT_NV12, /*host=*/true, &camera),
              c.open_status)
        << c.label << ": " << zarn_last_error();
    if (c.open_status != ZARN_OK) {
      EXPECT_EQ(camera, nullptr) << c.label;
      EXPECT_EQ(std::string(zarn_last_error()), c.reason) << c.label;
      continue;
    }
    zarn_status status = ZARN_OK;
    for (int i = 0; i < 100 && status == ZARN_OK; ++i) {
      status = zarn_camera_send(camera, frame.data(), frame.size(), 0);
    }
    EXPECT_EQ(status, c.send_status) << c.label;
    EXPECT_EQ(std::string(zarn_last_error()), c.reason) << c.label;
    EXPECT_EQ(zarn_camera_host_exit_code(camera), 0) << c.label;
    EXPECT_EQ(zarn_camera_close(camera), ZARN_OK) << c.label << ": it exited with 0";
  }
}

// The same limits either way, checked before anything is published or any
// host started: the channel keeps the last camera's mode.
TEST_F(ProducerTest, AnInvalidModeIsRefusedBeforeAnythingStartsEitherWay) {
  const std::string in_process =
      " at 30 fps is not one the camera runs in: width and height even and within 320x240 to "
      "3840x2160, 1 to 60 frames per second";
  struct Case {
    std::uint32_t width, height;
    bool host;
    std::string reason;
  };
  const Case kCases[] = {
      {321, 240, false, "the mode 321x240" + in_process},
      {3842, 2160, false, "the mode 3842x2160" + in_process},
      {320, 238, false, "the mode 320x238" + in_process},
      {321, 240, true, "the mode 321x240" + in_process},
      {320, 2162, true, "the mode 320x2162" + in_process},
  };
  // The real host, behind a note that it was started.
  const std::string started = folder_.path() + "/host-started";
  ScopedEnvironment host("ZARN_CAMERA_HOST", ScriptHost("touch '" + started + "'\nexec \"" +
                                                        ZARN_HOST_PATH + "\" \"$@\"\n"));
  const std::uint32_t written = LoadShared(channel_.header()->write_count);
  const std::uint32_t width = LoadShared(channel_.header()->width);
  for (const Case& c : kCases) {
    zarn_camera* camera = nullptr;
    EXPECT_EQ(Open(c.width, c.height, nullptr, ZARN_FORMAT_RGB, c.host, &camera),
              ZARN_ERROR_INVALID_MODE)
        << c.reason;
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(std::string(zarn_last_error()), c.reason);
  }
  EXPECT_EQ(LoadShared(channel_.header()->write_count), written);
  EXPECT_EQ(LoadShared(channel_.header()->width), width);
  EXPECT_NE(access(started.c_str(), F_OK), 0) << "a host was started";
}

// A second camera while a host publishes: the open fails at once, naming that
// host, whichever way the second would publish, and the first camera goes on.
TEST_F(ProducerTest, ASecondCameraBesideALivingHostIsRefusedNamingIt) {
  zarn_camera* first = nullptr;
  ASSERT_EQ(Open(kWidth, kHeight, "First", ZARN_FORMAT_NV12, /*host=*/true, &first), ZARN_OK)
      << zarn_last_error();
  // Looked up while the first host is the only one, since HostChild cannot tell two apart.
  const pid_t first_host = HostChild();
  ASSERT_GT(first_host, 0);
  struct Case {
    bool host;
    std::string reason;
  };
  // The expected text is built from the pid, so naming any other process fails the comparison.
  const Case kCases[] = {
      {false, zarn::testing::ProducerRefusedReason(false, first_host)},
      {true, zarn::testing::ProducerRefusedReason(true, first_host)},
  };
  for (const Case& c : kCases) {
    zarn_camera* second = nullptr;
    // 640x480 differs from the first camera's mode on purpose: had the second open touched the
    // channel's mode, the check after the loop would see it.
    EXPECT_EQ(Open(640, 480, "Second", ZARN_FORMAT_NV12, c.host, &second),
              ZARN_ERROR_CHANNEL_TAKEN);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(std::string(zarn_last_error()), c.reason);
  }
  const auto frame = Pattern(kNv12Size, 5);
  const std::uint32_t before = LoadShared(channel_.header()->write_count);
  ASSERT_EQ(zarn_camera_send(first, frame.data(), frame.size(), 0), ZARN_OK);
  ASSERT_TRUE(WaitForFrames(before + 1));
  EXPECT_EQ(channel_.mode(), (VideoMode{kWidth, kHeight, 30}));
  // The frame after `before` others goes to slot before % kSlotCount. The camera takes NV12, so
  // the payload must equal the frame itself, with no conversion in between.
  EXPECT_EQ(std::memcmp(channel_.slots()[before % kSlotCount].payload, frame.data(), frame.size()),
            0);
  EXPECT_EQ(zarn_camera_close(first), ZARN_OK);
}

TEST_F(ProducerTest, AMissingHostIsNamedWithWhereItWasLookedFor) {
  // The folder exists but the file does not, and the variable's path is reported as it was given,
  // with no search elsewhere.
  ScopedEnvironment host("ZARN_CAMERA_HOST", folder_.path() + "/no-such-host");
  zarn_camera* camera = nullptr;
  EXPECT_EQ(Open(kWidth, kHeight, nullptr, ZARN_FORMAT_RGB, /*host=*/true, &camera),
            ZARN_ERROR_HOST_NOT_FOUND);
  EXPECT_EQ(std::string(zarn_last_error()), "ZARN_CAMERA_HOST names \"" + folder_.path() +
                                                "/no-such-host\", which is not a program");
}

TEST_F(ProducerTest, BadArgumentsAreRefusedBeforeAnythingStarts) {
  // Shared by the refused opens below and checked once after them, so none of them may set it.
  zarn_camera* camera = nullptr;
  EXPECT_EQ(
      zarn_camera_open(kWidth, kHeight, 30, nullptr, static_cast<zarn_pixel_format>(10), &camera),
      ZARN_ERROR_ARGUMENT);
  EXPECT_NE(std::string(zarn_last_error()).find("unknown pixel format 10"), std::string::npos);
  EXPECT_EQ(zarn_camera_open(kWidth, kHeight, 30, nullptr, ZARN_FORMAT_RGB, nullptr),
            ZARN_ERROR_ARGUMENT);
  // A struct_size of 0 with use_host set: the size has to be refused before the other field
  // counts.
  const zarn_camera_options unsized = {0, 1};
  EXPECT_EQ(zarn_camera_open_with_options(kWidth, kHeight, 30, nullptr, ZARN_FORMAT_RGB, &unsized,
                                          &camera),
            ZARN_ERROR_ARGUMENT);
  EXPECT_NE(std::string(zarn_last_error()).find("struct_size is 0"), std::string::npos);
  EXPECT_EQ(camera, nullptr);
  EXPECT_EQ(zarn_camera_send(nullptr, nullptr, 0, 0), ZARN_ERROR_ARGUMENT);
  // Closing a null camera is allowed and does nothing, as with free.
  EXPECT_EQ(zarn_camera_close(nullptr), ZARN_OK);
  // A 2x2 picture in NV12 is four luma bytes and two of chroma, and in RGB 2 * 2 * 3 = 12 bytes.
  std::uint8_t nv12[6];
  const std::uint8_t rgb[12] = {};
  // The odd width is what gets refused here. A 3x2 RGB frame would also need 18 bytes and not 12,
  // yet the status is ZARN_ERROR_ARGUMENT, so the dimensions are judged before the size.
  EXPECT_EQ(zarn_convert_to_nv12(ZARN_FORMAT_RGB, 3, 2, rgb, 12, 0, nv12), ZARN_ERROR_ARGUMENT);
  EXPECT_EQ(zarn_convert_to_nv12(ZARN_FORMAT_RGB, 2, 2, rgb, 12, 0, nv12), ZARN_OK);
  // One byte short of 12, with valid dimensions, gives the frame error instead.
  EXPECT_EQ(zarn_convert_to_nv12(ZARN_FORMAT_RGB, 2, 2, rgb, 11, 0, nv12), ZARN_ERROR_FRAME);
}

}  // namespace
}  // namespace zarn
