// zarn-camera-host as a Windows program under Wine: its messages and exit
// codes, the arguments it creates the virtual camera with, where it puts the
// channel ("Global\ZarnBridge.Camera.v1", else "Local\ZarnBridge.Camera.v1"),
// the frames it writes there, and the order it tears down in.
//
// The host runs as a child process with a pipe on standard input and standard
// error redirected to a file. The virtual-camera facility is the test double
// of mfsensorgroup.dll in the prefix's system folder; it records the calls it
// receives, with the channel's flags at each call. Most tests hold the channel
// open themselves, so the block outlives the host and the double can read it.
// A Wine prefix gives the host administrative rights, so it may create global
// objects; a global block that denies its user stands in for a standard user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/usage.h"
#include "platform/platform.h"
#include "platform/wide_text.h"
#include "protocol/channel_layout.h"
#include "protocol/frame_packet.h"
#include "tests/support/host_messages.h"
#include "tests/support/host_refusal_cases.h"
#include "tests/support/scoped_environment.h"
#include "tests/windows/camera_double_log.h"
#include "tests/windows/dll_override.h"
#include "tests/windows/global_objects.h"
#include "tests/windows/host_process.h"

namespace {

using zarn::testing::GlobalChannelName;
using zarn::testing::Grants;
using zarn::testing::HeaderIn;
using zarn::testing::HostPath;
using zarn::testing::HostProcess;
using zarn::testing::Labels;
using zarn::testing::MediumNoWriteUp;
using zarn::testing::Methods;
using zarn::testing::Packet;
using zarn::testing::PlacedBlock;
using zarn::testing::ReadLines;
using zarn::testing::ScopedEnvironment;
using zarn::testing::ServiceGrants;
using zarn::testing::SlotIn;

constexpr char kCreate[] =
    "Create type=0 lifetime=0 access=0 name=%s source={7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7} "
    "categories=null count=0";
constexpr char kNotElevated[] =
    "The camera service will not see the frames unless the host runs elevated.\r\n";
// A global block only SYSTEM may use: the host can neither open nor create
// the global channel, as for a standard user.
constexpr wchar_t kSystemOnly[] = L"D:P(A;;GA;;;SY)";

std::string CreateLine(const std::string& name) {
  std::string line = kCreate;
  line.replace(line.find("%s"), 2, name);
  return line;
}

// The ASCII text as wide text.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i >> 9)) & 0xFF);
  }
  return bytes;
}

// Gives every test a fresh log for the double.
class HostTest : public ::testing::Test {
 protected:
  HostTest()
      : log_(zarn::testing::UnusedTemporaryPath()),
        log_variable_(zarn::testing::kCameraDoubleLog, zarn::platform::WideToUtf8(log_)) {}

  void SetUp() override {
    ASSERT_FALSE(HostPath().empty()) << "ZARN_HOST_PROGRAM names the host program";
  }
  void TearDown() override { DeleteFileW(log_.c_str()); }

  std::vector<std::string> Calls() const { return ReadLines(log_); }

  // Waits until the facility's double has been asked to start the camera
  // (while `host` runs); false after a minute.
  bool WaitForCameraStart(const HostProcess& host) const {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
      for (const std::string& call : Calls()) {
        if (call.rfind("Start ", 0) == 0) return true;
      }
      if (GetTickCount64() > deadline || !host.Running()) return false;
      Sleep(5);
    }
  }

  std::wstring log_;
  ScopedEnvironment log_variable_;
};

// Holds the channel where the host looks for it first, made with the default
// descriptor, which lets this user (the host's) use it.
class HostUnderWine : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(channel_.made()) << "another process holds the channel";
  }

  const zarn::ChannelHeader& header() const { return HeaderIn(channel_.view()); }

  PlacedBlock channel_{GlobalChannelName(), zarn::kChannelSize};
};

TEST_F(HostUnderWine, InvalidModesExitOneWithTheMessageAndDoNothingElse) {
  for (const zarn::testing::InvalidModeCase& c : zarn::testing::kInvalidModeCases) {
    HostProcess host({Wide(c.option), Wide(c.value)});
    ASSERT_TRUE(host.started()) << c.label;
    EXPECT_EQ(host.Finish(), zarn::testing::kInvalidModeExitCode) << c.label;
    // The en dashes arrive as UTF-8, not cut off and without NUL bytes.
    EXPECT_EQ(host.ErrorOutput(), std::string(zarn::testing::kInvalidModeMessage) + "\r\n")
        << c.label;
    EXPECT_TRUE(Calls().empty()) << c.label;
    EXPECT_EQ(header().magic, 0u) << c.label;
  }
}

// Asked for help or the version, the host answers on standard output and
// creates nothing; the C runtime's text mode ends each line with CR LF.
TEST_F(HostUnderWine, HelpAndVersionAnswerAndDoNothingElse) {
  const auto crlf = [](const std::string& text) {
    std::string lines;
    for (const char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return lines;
  };
  const struct {
    std::vector<std::wstring> arguments;
    std::string output;
  } cases[] = {{{L"--help"}, zarn::HostUsage()},
               {{L"--width", L"1280", L"-h"}, zarn::HostUsage()},
               {{L"--version"}, zarn::HostVersion()}};
  for (const auto& c : cases) {
    HostProcess host(c.arguments);
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.Finish(), 0);
    EXPECT_EQ(host.ErrorOutput(), crlf(c.output));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(header().magic, 0u);
  }
}

TEST_F(HostUnderWine, WithoutTheFacilityExitsTwo) {
  // Wine has no mfsensorgroup.dll of its own: with the double disabled the
  // system folder offers none, as on a system without the facility.
  zarn::testing::DisabledDll disabled(L"zarn-camera-host.exe", L"mfsensorgroup");
  ASSERT_TRUE(disabled.set());
  HostProcess host({L"--width", L"640", L"--height", L"480"});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 2);
  EXPECT_EQ(host.ErrorOutput(), "MFCreateVirtualCamera failed 0x8007007F\r\n");
  EXPECT_TRUE(Calls().empty());
  // The mode was written before the camera was asked for, and stays.
  EXPECT_EQ(header().magic, zarn::kChannelMagic);
  EXPECT_EQ(header().width, 640u);
  EXPECT_EQ(header().height, 480u);
  EXPECT_EQ(header().attached, 1u);
}

TEST_F(HostUnderWine, FailedCreationExitsTwoWithItsResult) {
  ScopedEnvironment failure("ZARN_CAMERA_DOUBLE_CREATE_RESULT", "80004005");
  HostProcess host({});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 2);
  EXPECT_EQ(host.ErrorOutput(), "MFCreateVirtualCamera failed 0x80004005\r\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{CreateLine("Tavlo Virtual Camera")});
}

TEST_F(HostUnderWine, FailedStartRemovesTearsDownAndExitsThree) {
  ScopedEnvironment failure("ZARN_CAMERA_DOUBLE_START_RESULT", "8007000E");
  HostProcess host({});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 3);
  EXPECT_EQ(host.ErrorOutput(), "vcam->Start failed 0x8007000E\r\n");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                CreateLine("Tavlo Virtual Camera"), "Start callback=null attached=1 active=0",
                "Remove attached=1 active=0", "Release attached=0 active=0"}));
}

TEST_F(HostUnderWine, EmptyInputStartsThenStopsRemovesAndReleases) {
  HostProcess host({});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.ErrorOutput(), zarn::testing::HostStartedLine(1920, 1080, 30) + "\r\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         CreateLine("Tavlo Virtual Camera"),
                         "Start callback=null attached=1 active=0", "Stop attached=1 active=0",
                         "Remove attached=1 active=0", "Release attached=0 active=0"}));
  EXPECT_EQ(header().write_count, 0u);
}

// A folder of its own holding a copy of the host and, beside it, a DLL named
// mfsensorgroup.dll that lacks MFCreateVirtualCamera; removed with its files.
class PlantedFolder {
 public:
  PlantedFolder() : folder_(zarn::testing::UnusedTemporaryPath()) {
    wchar_t system_folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    ready_ = !folder_.empty() && length > 0 && length < MAX_PATH &&
             CreateDirectoryW(folder_.c_str(), nullptr) &&
             CopyFileW(HostPath().c_str(), program().c_str(), TRUE) &&
             CopyFileW((std::wstring(system_folder, length) + L"\\version.dll").c_str(),
                       planted().c_str(), TRUE);
  }
  ~PlantedFolder() {
    DeleteFileW(planted().c_str());
    DeleteFileW(program().c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  PlantedFolder(const PlantedFolder&) = delete;
  PlantedFolder& operator=(const PlantedFolder&) = delete;

  bool ready() const { return ready_; }
  std::wstring program() const { return folder_ + L"\\zarn-camera-host.exe"; }
  std::wstring planted() const { return folder_ + L"\\mfsensorgroup.dll"; }

 private:
  std::wstring folder_;
  bool ready_ = false;
};

TEST_F(HostUnderWine, LoadsTheFacilityFromTheSystemFolderOnly) {
  PlantedFolder folder;
  ASSERT_TRUE(folder.ready());
  HostProcess host({}, folder.program());
  ASSERT_TRUE(host.started());
  // The planted DLL, searched first by the default order, would end in exit 2.
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.ErrorOutput(), zarn::testing::HostStartedLine(1920, 1080, 30) + "\r\n");
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().front(), CreateLine("Tavlo Virtual Camera"));
}

struct Frame {
  std::uint32_t size;
  std::uint64_t timestamp;
};

constexpr std::uint32_t kFrameSize = zarn::Nv12FrameSize(320, 240);
// Five frames: the fifth wraps round to slot 0. Sizes are not checked against
// the mode, so odd and tiny ones go through as well.
constexpr Frame kFrames[] = {{kFrameSize, 0x1111222233334444},
                             {1, 1},
                             {12345, 0xFFFFFFFFFFFFFFFF},
                             {kFrameSize, 0},
                             {77, 0x0123456789ABCDEF}};

// Writes kFrames through the host's input and waits until the block at `view`
// counts them all; returns their payloads.
std::vector<std::vector<std::uint8_t>> FeedFrames(HostProcess& host, const std::uint8_t* view) {
  std::vector<std::vector<std::uint8_t>> payloads;
  for (unsigned i = 0; i < std::size(kFrames); ++i) {
    payloads.push_back(Pattern(kFrames[i].size, i + 1));
    const Frame& frame = kFrames[i];
    EXPECT_TRUE(host.Write(Packet({zarn::kPacketMagic, frame.size, frame.timestamp}, payloads[i])))
        << "frame " << i;
  }
  // The host is still running: wait until it has published all five.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (zarn::LoadShared(HeaderIn(view).write_count) < std::size(kFrames) &&
         GetTickCount64() < deadline) {
    Sleep(5);
  }
  return payloads;
}

// The header a running host keeps for the mode 320x240 at `fps`, and the last
// four of kFrames byte-exact in their slots.
void ExpectFramesLanded(const std::uint8_t* view, std::uint32_t fps,
                        const std::vector<std::vector<std::uint8_t>>& payloads) {
  const zarn::ChannelHeader& header = HeaderIn(view);
  ASSERT_EQ(zarn::LoadShared(header.write_count), std::size(kFrames));
  EXPECT_EQ(header.magic, zarn::kChannelMagic);
  EXPECT_EQ(header.version, zarn::kChannelVersion);
  EXPECT_EQ(header.width, 320u);
  EXPECT_EQ(header.height, 240u);
  EXPECT_EQ(header.fps, fps);
  EXPECT_EQ(header.pixel_format, zarn::kPixelFormatNv12);
  EXPECT_EQ(header.slot_capacity, zarn::kSlotCapacity);
  EXPECT_EQ(header.slot_count, zarn::kSlotCount);
  EXPECT_EQ(header.attached, 1u);
  EXPECT_EQ(header.producer_active, 1u);
  for (unsigned i = 1; i < std::size(kFrames); ++i) {
    const zarn::FrameSlot& s = SlotIn(view, i % zarn::kSlotCount);
    EXPECT_EQ(s.ready, 1u) << "frame " << i;
    ASSERT_EQ(s.size, kFrames[i].size) << "frame " << i;
    std::uint64_t timestamp = 0;
    std::memcpy(&timestamp, s.timestamp, sizeof(timestamp));
    EXPECT_EQ(timestamp, kFrames[i].timestamp) << "frame " << i;
    EXPECT_EQ(std::memcmp(s.payload, payloads[i].data(), kFrames[i].size), 0) << "frame " << i;
  }
}

TEST_F(HostUnderWine, FramesThroughThePipeLandByteExactWhileTheHostRuns) {
  const std::wstring name = L"Zarn \u2013 Caf\u00e9 cam";
  HostProcess host({L"--width", L"320", L"--height", L"240", L"--fps", L"15", L"--name", name});
  ASSERT_TRUE(host.started());
  const auto payloads = FeedFrames(host, channel_.view());
  ASSERT_TRUE(host.Running());
  ExpectFramesLanded(channel_.view(), 15, payloads);
  EXPECT_EQ(Calls(), (std::vector<std::string>{CreateLine("Zarn \xE2\x80\x93 Caf\xC3\xA9 cam"),
                                               "Start callback=null attached=1 active=0"}));

  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.ErrorOutput(), zarn::testing::HostStartedLine(320, 240, 15) + "\r\n");
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         CreateLine("Zarn \xE2\x80\x93 Caf\xC3\xA9 cam"),
                         "Start callback=null attached=1 active=0", "Stop attached=1 active=1",
                         "Remove attached=1 active=1", "Release attached=0 active=0"}));
  EXPECT_EQ(header().write_count, std::size(kFrames));
}

// One host per channel: a second host beside a living one writes nothing
// into the channel and creates no camera; it names the first and exits. Once
// the first is gone, killed, the next host takes the channel over.
TEST_F(HostUnderWine, ASecondHostLeavesTheChannelToTheFirstUntilItIsGone) {
  HostProcess first({L"--width", L"320", L"--height", L"240", L"--fps", L"15"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(WaitForCameraStart(first));
  const zarn::ChannelHeader before = header();
  HostProcess second({L"--width", L"640", L"--height", L"480"});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.Finish(), zarn::testing::kChannelTakenExitCode);
  EXPECT_EQ(second.ErrorOutput(), zarn::testing::HostRefusedLine(first.pid()) + "\r\n");
  EXPECT_EQ(std::memcmp(&header(), &before, sizeof(before)), 0)
      << "the second host wrote into the header";
  EXPECT_EQ(Methods(Calls()), (std::vector<std::string>{"Create", "Start"}));

  // The first host's frames land as they would with no second host.
  const auto payloads = FeedFrames(first, channel_.view());
  ASSERT_TRUE(first.Running());
  ExpectFramesLanded(channel_.view(), 15, payloads);

  first.Kill();
  HostProcess next({L"--width", L"640", L"--height", L"480"});
  ASSERT_TRUE(next.started());
  EXPECT_EQ(next.Finish(), 0);
  EXPECT_EQ(next.ErrorOutput(), zarn::testing::HostStartedLine(640, 480, 30) + "\r\n");
  EXPECT_EQ(header().width, 640u);
  EXPECT_EQ(header().height, 480u);
}

// A claim under the channel's name that this user may not open is somebody
// else's: the next host is refused as beside a living host, writes nothing
// and publishes no camera, so the mode the first host left stays.
TEST_F(HostUnderWine, AClaimThatDeniesThisUserRefusesTheNextHostAndKeepsTheMode) {
  HostProcess first({L"--width", L"640", L"--height", L"480"});
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.Finish(), 0);
  const zarn::ChannelHeader before = header();
  ASSERT_EQ(before.width, 640u);
  DeleteFileW(log_.c_str());

  PSECURITY_DESCRIPTOR system_only = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kSystemOnly, SDDL_REVISION_1,
                                                                   &system_only, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), system_only, FALSE};
  HANDLE squatter =
      CreateEventW(&attributes, TRUE, FALSE, (GlobalChannelName() + L".Writer").c_str());
  LocalFree(system_only);
  ASSERT_NE(squatter, nullptr);

  HostProcess next({L"--width", L"1280", L"--height", L"720"});
  ASSERT_TRUE(next.started());
  EXPECT_EQ(next.Finish(), zarn::testing::kChannelTakenExitCode);
  // Who made the claim cannot be told: no process ID.
  EXPECT_EQ(next.ErrorOutput(),
            "Another host is publishing to this channel; this host leaves it alone.\r\n");
  EXPECT_EQ(std::memcmp(&header(), &before, sizeof(before)), 0)
      << "the refused host wrote into the header";
  EXPECT_EQ(header().width, 640u);
  EXPECT_EQ(header().height, 480u);
  EXPECT_TRUE(Calls().empty()) << "a camera was published";
  CloseHandle(squatter);
}

TEST_F(HostTest, CreatesTheGlobalChannelForTheServiceAndItsUserOnlyAndFramesLandThere) {
  HostProcess host({L"--width", L"320", L"--height", L"240"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(WaitForCameraStart(host));
  // Opened for reading and writing, and for the descriptor, which the owner
  // may always read.
  HANDLE block = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                  GlobalChannelName().c_str());
  ASSERT_NE(block, nullptr) << GetLastError();
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(block, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);

  bool is_protected = false;
  EXPECT_EQ(Grants(block, &is_protected), ServiceGrants());
  EXPECT_TRUE(is_protected);
  EXPECT_EQ(Labels(block), std::vector{MediumNoWriteUp()});
  // Nothing in the session's namespace.
  HANDLE local = OpenFileMappingW(FILE_MAP_READ, FALSE, zarn::kChannelName);
  EXPECT_EQ(local, nullptr);
  if (local != nullptr) CloseHandle(local);

  const auto payloads = FeedFrames(host, view);
  ASSERT_TRUE(host.Running());
  ExpectFramesLanded(view, 30, payloads);
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.ErrorOutput(), zarn::testing::HostStartedLine(320, 240, 30) + "\r\n");
  UnmapViewOfFile(view);
  CloseHandle(block);
}

TEST_F(HostTest, WithoutTheGlobalChannelFallsBackToTheSessionsAndSaysSoOnce) {
  PlacedBlock denied(GlobalChannelName(), zarn::kChannelSize, kSystemOnly);
  PlacedBlock local(zarn::kChannelName, zarn::kChannelSize);
  ASSERT_TRUE(denied.made());
  ASSERT_TRUE(local.made());
  HostProcess host({L"--width", L"320", L"--height", L"240", L"--fps", L"15"});
  ASSERT_TRUE(host.started());
  const auto payloads = FeedFrames(host, local.view());
  ASSERT_TRUE(host.Running());
  ExpectFramesLanded(local.view(), 15, payloads);
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.ErrorOutput(),
            zarn::testing::HostStartedLine(320, 240, 15) + "\r\n" + kNotElevated);
  EXPECT_EQ(Methods(Calls()),
            (std::vector<std::string>{"Create", "Start", "Stop", "Remove", "Release"}));
  // The global block was not touched.
  EXPECT_EQ(HeaderIn(denied.view()).magic, 0u);
}

struct ShortBlockCase {
  const char* label;
  const wchar_t* global_sddl;  // the global block's descriptor; null: a short block there
  bool local_short;            // a short block under the session's name
  const wchar_t* short_name;   // the short block the host names
  const char* extra_line;      // after the start message
};

TEST_F(HostTest, AShortBlockUnderEitherNameIsNoChannelAndTheHostStopsAtOnce) {
  const ShortBlockCase cases[] = {
      {"4 KiB under the global name", nullptr, false, L"Global\\ZarnBridge.Camera.v1", ""},
      {"4 KiB under the session's name, global denied", kSystemOnly, true, zarn::kChannelName,
       kNotElevated},
  };
  for (const ShortBlockCase& c : cases) {
    // A full-sized global block that denies the host, or a short one.
    PlacedBlock global(GlobalChannelName(), c.global_sddl != nullptr ? zarn::kChannelSize : 4096,
                       c.global_sddl);
    ASSERT_TRUE(global.made()) << c.label;
    std::unique_ptr<PlacedBlock> local;
    if (c.local_short) {
      local = std::make_unique<PlacedBlock>(zarn::kChannelName, 4096);
      ASSERT_TRUE(local->made()) << c.label;
    }
    HostProcess host({});
    ASSERT_TRUE(host.started()) << c.label;
    // Its input stays open: without a channel it reads none of it.
    EXPECT_TRUE(host.ExitsWithin(20000)) << c.label;
    EXPECT_EQ(host.Finish(), 0) << c.label;
    // Which block is wrong, and how (the names are ASCII).
    const std::wstring short_name = c.short_name;
    EXPECT_EQ(host.ErrorOutput(),
              "No frame channel: " + std::string(short_name.begin(), short_name.end()) +
                  " has 4096 bytes, not " + std::to_string(zarn::kChannelSize) +
                  " bytes, and is in use.\r\n" + zarn::testing::HostStartedLine(1920, 1080, 30) +
                  "\r\n" + c.extra_line)
        << c.label;
    EXPECT_EQ(Methods(Calls()),
              (std::vector<std::string>{"Create", "Start", "Stop", "Remove", "Release"}))
        << c.label;
    // Nothing was written into either short block.
    const std::uint8_t* written = c.local_short ? local->view() : global.view();
    EXPECT_EQ(std::count(written, written + 4096, 0), 4096) << c.label;
    DeleteFileW(log_.c_str());
  }
}

TEST_F(HostTest, BadPacketEndsIntakeWithTheMessageAndAnOrderlyStop) {
  for (const zarn::testing::BadPacketCase& c : zarn::testing::kBadPacketCases) {
    PlacedBlock channel(GlobalChannelName(), zarn::kChannelSize);
    ASSERT_TRUE(channel.made()) << c.label;
    HostProcess host({L"--width", L"320", L"--height", L"240"});
    ASSERT_TRUE(host.started()) << c.label;
    const std::vector<std::uint8_t> payload = Pattern(100, 9);
    const auto good = Packet({zarn::kPacketMagic, 100, 5}, payload);
    ASSERT_TRUE(host.Write(good)) << c.label;
    ASSERT_TRUE(host.Write(Packet(c.header))) << c.label;
    // Never resynchronises: a good packet after the bad one is not taken.
    host.Write(good);
    EXPECT_EQ(host.Finish(), zarn::testing::kBadPacketExitCode) << c.label;
    EXPECT_EQ(host.ErrorOutput(), zarn::testing::HostStartedLine(320, 240, 30) + "\r\n" +
                                      zarn::testing::kBadPacketMessage + "\r\n")
        << c.label;
    EXPECT_EQ(HeaderIn(channel.view()).write_count, 1u) << c.label;
    EXPECT_EQ(SlotIn(channel.view(), 0).size, 100u) << c.label;
    EXPECT_EQ(std::memcmp(SlotIn(channel.view(), 0).payload, payload.data(), payload.size()), 0)
        << c.label;
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           CreateLine("Tavlo Virtual Camera"),
                           "Start callback=null attached=1 active=0", "Stop attached=1 active=1",
                           "Remove attached=1 active=1", "Release attached=0 active=0"}))
        << c.label;
    DeleteFileW(log_.c_str());
  }
}

}  // namespace
