// zarn-camera-host run as a real process, fed through a pipe: its messages and
// exit codes, what lands in the frame channel, and the camera it publishes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "channel/channel.h"
#include "host/frame_intake.h"
#include "host/usage.h"
#include "platform/published_cameras.h"
#include "platform/wide_text.h"
#include "tests/support/child_process.h"
#include "tests/support/host_messages.h"
#include "tests/support/host_refusal_cases.h"
#include "tests/support/published_camera_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn {
namespace {

using testing::BadPacketCase;
using testing::ChildProcess;
using testing::InvalidModeCase;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;
using testing::WaitForPublishedCamera;

const std::string kStartedDefault = testing::HostStartedLine(1920, 1080, 30) + "\n";
constexpr std::uint32_t kSmallFrame = Nv12FrameSize(320, 240);

std::vector<std::uint8_t> Packet(std::uint32_t size, std::uint64_t timestamp, std::uint8_t seed) {
  std::vector<std::uint8_t> packet(sizeof(FramePacketHeader) + size);
  const FramePacketHeader header{kPacketMagic, size, timestamp};
  std::memcpy(packet.data(), &header, sizeof(header));
  for (std::uint32_t i = 0; i < size; ++i) {
    packet[sizeof(header) + i] = static_cast<std::uint8_t>(i * 7 + seed);
  }
  return packet;
}

class HostProcessTest : public ::testing::Test {
 protected:
  // Holds the block as a second process would, so it outlives the host.
  void HoldChannel() {
    channel_ = Channel::OpenOrCreate();
    ASSERT_TRUE(channel_.is_open());
  }

  std::unique_ptr<ChildProcess> StartHost(const std::vector<std::string>& arguments = {}) {
    return std::make_unique<ChildProcess>(ZARN_HOST_PATH, arguments,
                                          std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_});
  }

  TemporaryFolder runtime_folder_;
  const std::string runtime_ = runtime_folder_.path();
  const ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_};
  Channel channel_;
};

TEST_F(HostProcessTest, InvalidModesExitOneBeforeAnythingElseHappens) {
  for (const InvalidModeCase& c : testing::kInvalidModeCases) {
    auto host = StartHost({c.option, c.value});
    EXPECT_EQ(host->Wait(), testing::kInvalidModeExitCode) << c.label;
    EXPECT_EQ(host->error(), std::string(testing::kInvalidModeMessage) + "\n") << c.label;
  }
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
  EXPECT_FALSE(platform::OpenSharedMemory(kChannelName, kChannelSize)) << "no block was made";
}

// Asked for help or the version, the host answers on standard output and
// does nothing else: no camera, no block, whatever else the line holds.
TEST_F(HostProcessTest, HelpAndVersionAnswerBeforeAnythingElseHappens) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case cases[] = {
      {{"--help"}, HostUsage()},
      {{"-h"}, HostUsage()},
      {{"--width", "1280", "--height", "720", "--help"}, HostUsage()},
      {{"--width", "1281", "-h"}, HostUsage()},
      {{"--version", "-h"}, HostUsage()},
      {{"--version"}, HostVersion()},
      {{"--name", "Desk", "--version"}, HostVersion()},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.arguments);
    ChildProcess host(ZARN_HOST_PATH, c.arguments, {"XDG_RUNTIME_DIR=" + runtime_}, true);
    EXPECT_EQ(host.Wait(), 0) << line;
    EXPECT_EQ(host.output(), c.output) << line;
    EXPECT_EQ(host.error(), "") << line;
  }
  EXPECT_EQ(HostVersion(), std::string("zarn-camera-host ") + ZARN_VERSION + "\n");
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
  EXPECT_FALSE(platform::OpenSharedMemory(kChannelName, kChannelSize)) << "no block was made";
}

// Typed at, the host would take a line for a packet: with a terminal on its
// standard input it says once what it reads, then runs as with any input.
TEST_F(HostProcessTest, ATerminalOnStandardInputIsToldWhatToFeed) {
  HoldChannel();
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string device = ptsname(terminal);
  const std::string error_file = runtime_ + "/host-error.txt";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int input = open(device.c_str(), O_RDONLY | O_NOCTTY);
    const int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || error < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(error, STDERR_FILENO) < 0) {
      _exit(126);
    }
    close(terminal);
    execl(ZARN_HOST_PATH, ZARN_HOST_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_TRUE(WaitForPublishedCamera(child, std::chrono::seconds(30)));
  // The terminal hung up: the host's next read fails, which ends intake.
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::stringstream error;
  error << std::ifstream(error_file).rdbuf();
  EXPECT_EQ(error.str(), kStartedDefault + platform::WideToUtf8(kTerminalInputNotice));
  EXPECT_EQ(channel_.header()->producer_active, 0u);
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
}

TEST_F(HostProcessTest, EndOfInputBeforeAnyPacketStopsCleanly) {
  HoldChannel();
  auto host = StartHost();
  EXPECT_EQ(host->Wait(), 0);
  EXPECT_EQ(host->error(), kStartedDefault);
  const ChannelHeader& header = *channel_.header();
  EXPECT_EQ(header.width, 1920u);
  EXPECT_EQ(header.height, 1080u);
  EXPECT_EQ(header.fps, 30u);
  EXPECT_EQ(header.pixel_format, kPixelFormatNv12);
  EXPECT_EQ(header.write_count, 0u);
  EXPECT_EQ(header.producer_active, 0u);
  EXPECT_EQ(header.attached, 0u);
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
}

TEST_F(HostProcessTest, RaisesItsInputPipeToTheLargestSizeWithoutAWord) {
  int largest = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
  int fresh[2];
  ASSERT_EQ(pipe(fresh), 0);
  const int initial = fcntl(fresh[0], F_GETPIPE_SZ);
  close(fresh[0]);
  close(fresh[1]);
  ASSERT_LT(initial, largest) << "a new pipe must start below the largest size to show a change";
  auto host = StartHost();
  ASSERT_TRUE(WaitForPublishedCamera(host->pid()));
  // The host raises it once its camera is up; give it the moment that takes.
  for (int i = 0; i < 500 && fcntl(host->input(), F_GETPIPE_SZ) != largest; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fcntl(host->input(), F_GETPIPE_SZ), largest);
  EXPECT_EQ(host->Wait(), 0);
  EXPECT_EQ(host->error(), kStartedDefault);
}

TEST_F(HostProcessTest, FramesLandByteExactInRotatingSlots) {
  HoldChannel();
  auto host = StartHost({"--width", "320", "--height", "240", "--fps", "15"});
  ASSERT_TRUE(WaitForPublishedCamera(host->pid()));
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::uint8_t frame = 0; frame < 6; ++frame) {
    packets.push_back(Packet(kSmallFrame - frame, 1000u + frame, frame));
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& packet = packets[i];
    if (i == 2) {
      // A header split over reads, and a payload in pieces.
      ASSERT_TRUE(host->Write(packet.data(), 5));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(host->Write(packet.data() + 5, 11));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(host->Write(packet.data() + 16, 100));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(host->Write(packet.data() + 116, packet.size() - 116));
    } else {
      ASSERT_TRUE(host->Write(packet.data(), packet.size()));
    }
  }
  EXPECT_EQ(host->Wait(), 0);
  EXPECT_EQ(host->error(), testing::HostStartedLine(320, 240, 15) + "\n");

  const ChannelHeader& header = *channel_.header();
  EXPECT_EQ(header.write_count, 6u);
  EXPECT_EQ(header.producer_active, 0u);
  // Frames 4 and 5 overwrote slots 0 and 1; frames 2 and 3 are still in 2 and 3.
  for (std::uint32_t slot = 0; slot < 4; ++slot) {
    const std::size_t frame = slot < 2 ? slot + 4 : slot;
    const auto& packet = packets[frame];
    const FrameSlot& s = channel_.slots()[slot];
    EXPECT_EQ(s.ready, 1u) << "slot " << slot;
    ASSERT_EQ(s.size, packet.size() - 16) << "slot " << slot;
    EXPECT_EQ(std::memcmp(s.payload, packet.data() + 16, s.size), 0) << "slot " << slot;
    std::uint64_t timestamp;
    std::memcpy(&timestamp, s.timestamp, sizeof(timestamp));
    EXPECT_EQ(timestamp, 1000u + frame) << "slot " << slot;
  }
}

TEST_F(HostProcessTest, ABadHeaderEndsIntakeWithAMessageAndExitZero) {
  for (const BadPacketCase& c : testing::kBadPacketCases) {
    HoldChannel();
    auto host = StartHost();
    const auto good = Packet(100, 1, 9);
    ASSERT_TRUE(host->Write(good.data(), good.size()));
    ASSERT_TRUE(host->Write(&c.header, sizeof(c.header)));
    // Never resynchronises: a good packet after the bad one is not taken.
    host->Write(good.data(), good.size());
    EXPECT_EQ(host->Wait(), testing::kBadPacketExitCode) << c.label;
    EXPECT_EQ(host->error(), kStartedDefault + testing::kBadPacketMessage + "\n") << c.label;
    EXPECT_EQ(channel_.header()->write_count, 1u) << c.label;
    EXPECT_EQ(channel_.header()->producer_active, 0u) << c.label;
    channel_.Close();
  }
}

TEST_F(HostProcessTest, APayloadCutShortLeavesItsSlotNotReady) {
  HoldChannel();
  auto host = StartHost();
  const auto first = Packet(1000, 1, 1);
  const auto second = Packet(1000, 2, 2);
  ASSERT_TRUE(host->Write(first.data(), first.size()));
  ASSERT_TRUE(host->Write(second.data(), second.size() - 1));
  EXPECT_EQ(host->Wait(), 0);
  EXPECT_EQ(host->error(), kStartedDefault);
  EXPECT_EQ(channel_.header()->write_count, 1u);
  EXPECT_EQ(channel_.slots()[0].ready, 1u);
  EXPECT_EQ(channel_.slots()[1].ready, 0u);
}

TEST_F(HostProcessTest, TheCameraIsListedWhileTheHostRuns) {
  auto host = StartHost({"--name", "Desk \xE2\x80\x93 left"});
  ASSERT_TRUE(WaitForPublishedCamera(host->pid()));
  const auto cameras = platform::ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendly_name, L"Desk \u2013 left");
  EXPECT_EQ(cameras[0].source_id, L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}");
  EXPECT_EQ(cameras[0].owner_pid, host->pid());
  EXPECT_EQ(host->Wait(), 0);
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
}

// A record whose owner was killed is swept by the next host that publishes.
TEST_F(HostProcessTest, TheNextHostRemovesTheRecordAKilledHostLeft) {
  ASSERT_EQ(mkdir((runtime_ + "/zarn-cameras").c_str(), 0700), 0);
  const std::string record = runtime_ + "/zarn-cameras/4242-1.camera";
  std::ofstream(record) << "source {7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}\npid 4242\nname Killed";
  auto host = StartHost();
  // Its own record in view, found without listing (a listing sweeps too).
  const auto own_record = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(runtime_ + "/zarn-cameras")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(std::to_string(host->pid()) + "-") && name.ends_with(".camera")) {
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < 1000 && !own_record(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(own_record());
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(host->Wait(), 0);
}

// One host per channel: a second host beside a living one writes nothing
// into the channel and publishes no camera; it names the first and exits.
// Once the first is gone, killed, the next host takes the channel over.
TEST_F(HostProcessTest, ASecondHostLeavesTheChannelToTheFirstUntilItIsGone) {
  HoldChannel();
  auto first = StartHost({"--width", "320", "--height", "240", "--fps", "15", "--name", "First"});
  ASSERT_TRUE(WaitForPublishedCamera(first->pid()));
  const auto packet = Packet(kSmallFrame, 77, 3);
  ASSERT_TRUE(first->Write(packet.data(), packet.size()));
  for (int i = 0; i < 500 && LoadShared(channel_.header()->write_count) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(LoadShared(channel_.header()->write_count), 1u);
  const ChannelHeader header_before = *channel_.header();
  const FrameSlot& slot = channel_.slots()[0];
  ASSERT_EQ(std::memcmp(slot.payload, packet.data() + 16, kSmallFrame), 0);

  auto second = StartHost({"--width", "640", "--height", "480", "--fps", "30", "--name", "Second"});
  EXPECT_EQ(second->Wait(), testing::kChannelTakenExitCode);
  EXPECT_EQ(second->error(), testing::HostRefusedLine(first->pid()) + "\n");
  EXPECT_EQ(std::memcmp(channel_.header(), &header_before, sizeof(header_before)), 0)
      << "the second host wrote into the header";
  EXPECT_EQ(std::memcmp(slot.payload, packet.data() + 16, kSmallFrame), 0);
  const auto cameras = platform::ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].owner_pid, first->pid());

  first->Kill(SIGKILL);
  EXPECT_EQ(first->Wait(), 128 + SIGKILL);
  auto third = StartHost({"--width", "640", "--height", "480", "--fps", "30"});
  ASSERT_TRUE(WaitForPublishedCamera(third->pid()));
  EXPECT_EQ(LoadShared(channel_.header()->width), 640u);
  EXPECT_EQ(LoadShared(channel_.header()->height), 480u);
  EXPECT_EQ(third->Wait(), 0);
  EXPECT_EQ(third->error(), testing::HostStartedLine(640, 480, 30) + "\n");
}

TEST_F(HostProcessTest, AKilledHostLeavesNoCameraListedButItsFlagsAsTheyWere) {
  HoldChannel();
  auto host = StartHost();
  const auto packet = Packet(1000, 1, 1);
  ASSERT_TRUE(host->Write(packet.data(), packet.size()));
  ASSERT_TRUE(WaitForPublishedCamera(host->pid()));
  for (int i = 0; i < 200 && channel_.header()->write_count == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  host->Kill(SIGKILL);
  EXPECT_EQ(host->Wait(), 128 + SIGKILL);
  EXPECT_TRUE(platform::ListPublishedCameras().empty());
  EXPECT_EQ(channel_.header()->producer_active, 1u);
}

// Another user's object at the block's name in /dev/shm. With a private
// runtime folder the block is made there, and the camera runs as ever.
// Without one the host can neither open nor create the channel, says why,
// and stops at once without reading its input (which stays open here),
// removing the camera.
TEST_F(HostProcessTest, AnotherUsersBlockInDevShmStopsTheCameraOnlyWithoutARuntimeFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's block";
  const std::string path = "/dev/shm/ZarnBridge.Camera.v1." + std::to_string(getuid());
  {
    std::ofstream planted(path);
    planted << "not a channel";
  }
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  struct Case {
    mode_t runtime_mode;
    std::string error;
  };
  const Case cases[] = {
      {0700, ""},
      {0755, "No frame channel: " + path + " belongs to another user (uid 65534).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime_mode);
    ASSERT_EQ(chmod(runtime_.c_str(), c.runtime_mode), 0);
    auto host = StartHost();
    if (c.error.empty()) {
      ASSERT_TRUE(WaitForPublishedCamera(host->pid()));
      EXPECT_TRUE(Channel::OpenExisting().is_open()) << "the channel is in the runtime folder";
    } else {
      EXPECT_TRUE(host->EndsWithin(std::chrono::seconds(5))) << "the host waits for its input";
    }
    EXPECT_EQ(host->Wait(), 0);
    EXPECT_EQ(host->error(), c.error + kStartedDefault);
    EXPECT_TRUE(platform::ListPublishedCameras().empty()) << "the camera was removed";
  }
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  std::filesystem::remove(path);
  EXPECT_EQ(status.st_uid, 65534u) << "another user's object is not ours to change";
}

// With too little room where the block goes (a small folder of its own: the
// private runtime folder, else /dev/shm) the block is not made: the host says
// so and goes on without a channel, instead of failing a payload read later as
// if its input had ended. The small folder is a mount of the host's own,
// which an ordinary user makes in a user namespace of its own, as its root.
TEST_F(HostProcessTest, NoRoomForTheBlockIsNoChannelAndSaysSo) {
  struct Case {
    mode_t runtime_mode;
    std::string folder;
    const char* folder_mode;
  };
  const Case cases[] = {{0700, runtime_, "0700"}, {0755, "/dev/shm", "1777"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    if (c.runtime_mode != 0700 && geteuid() != 0) {
      // Without a private runtime folder the camera is published in
      // /tmp/zarn-cameras-<uid>, and root's there is not the namespace's.
      GTEST_SKIP() << "publishing without a runtime folder, as root of a user namespace, "
                      "needs root";
    }
    ASSERT_EQ(chmod(runtime_.c_str(), c.runtime_mode), 0);
    std::vector<std::string> arguments = {"--mount", "--propagation", "private"};
    if (geteuid() != 0) arguments.insert(arguments.begin(), {"--user", "--map-root-user"});
    arguments.insert(arguments.end(), {"/bin/sh", "-c",
                                       std::string("mount -t tmpfs -o size=40m,mode=") +
                                           c.folder_mode + " tmpfs \"$1\" && exec \"$0\"",
                                       ZARN_HOST_PATH, c.folder});
    ChildProcess host("/usr/bin/unshare", arguments, {"XDG_RUNTIME_DIR=" + runtime_});
    EXPECT_TRUE(host.EndsWithin(std::chrono::seconds(5))) << "the host waits for its input";
    const int status = host.Wait();
    if (status != 0 && host.error().rfind("unshare: ", 0) == 0) {
      GTEST_SKIP() << "no mount namespace of its own: " << host.error();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(host.error(), "No frame channel: " + c.folder +
                                " has room for 41943040 bytes, not 49766528 bytes.\n" +
                                kStartedDefault);
  }
}

// A host started with standard descriptors closed must not hand their numbers
// to the channel: its start message would land in the header, and its intake
// would read the header as packets.
TEST_F(HostProcessTest, ClosedStandardDescriptorsTakeNothingTheHostOpens) {
  struct Case {
    const char* redirections;
    std::string error;  // what reaches the test's pipe
  };
  const Case kCases[] = {
      {"0<&-", kStartedDefault},
      {"2>&-", ""},
      {"0<&- 1>&- 2>&-", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.redirections);
    HoldChannel();
    ChildProcess host("/bin/sh",
                      {"-c", std::string("exec \"$0\" ") + c.redirections, ZARN_HOST_PATH},
                      {"XDG_RUNTIME_DIR=" + runtime_});
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(host.error(), c.error);
    const ChannelHeader& header = *channel_.header();
    EXPECT_EQ(header.magic, kChannelMagic);
    EXPECT_EQ(header.version, kChannelVersion);
    EXPECT_EQ(header.width, 1920u);
    EXPECT_EQ(header.write_count, 0u);
    channel_.Close();
  }
}

// Standard error a pipe whose reader has gone: the messages are lost, the
// exit codes and the orderly stop are not.
TEST_F(HostProcessTest, AnErrorPipeWithoutAReaderChangesNoExitCode) {
  struct Case {
    const char* arguments;
    int exit_code;
  };
  constexpr Case kCases[] = {{"--fps 0", 1}, {"--name Piped", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    HoldChannel();
    // The reader (true) is gone before the host starts; the group's status
    // is the host's, which gets SIGPIPE's default action as a shell gives it.
    ChildProcess host("/bin/bash",
                      {"-c",
                       std::string("{ sleep 0.3; env --default-signal=PIPE \"$0\" ") + c.arguments +
                           "; } 2>&1 >/dev/null | true; exit ${PIPESTATUS[0]}",
                       ZARN_HOST_PATH},
                      {"XDG_RUNTIME_DIR=" + runtime_});
    EXPECT_EQ(host.Wait(), c.exit_code);
    EXPECT_TRUE(platform::ListPublishedCameras().empty());
    if (c.exit_code == 0) {
      // Only the teardown clears the flag, which nothing reads: the one
      // trace in the header that it ran, when no frame came.
      EXPECT_EQ(channel_.header()->attached, 0u) << "the teardown ran";
    }
    channel_.Close();
  }
}

TEST_F(HostProcessTest, ACameraThatCannotStartIsRemovedAndExitsThree) {
  // The publication folder is reachable by others, so the facility refuses it.
  ASSERT_EQ(mkdir((runtime_ + "/zarn-cameras").c_str(), 0755), 0);
  chmod((runtime_ + "/zarn-cameras").c_str(), 0755);
  HoldChannel();
  auto host = StartHost();
  EXPECT_EQ(host->Wait(), 3);
  EXPECT_EQ(host->error(), "Camera not published: " + runtime_ +
                               "/zarn-cameras is not a folder private to this user.\n"
                               "vcam->Start failed 0x80070005\n");
  EXPECT_EQ(channel_.header()->width, 1920u) << "the mode was written before";
  EXPECT_EQ(channel_.header()->producer_active, 0u);
  EXPECT_EQ(channel_.header()->attached, 0u);
}

}  // namespace
}  // namespace zarn
