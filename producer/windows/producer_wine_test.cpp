// The producer DLL under Wine, with the test double of the virtual-camera
// facility in the prefix. By default the DLL publishes from this process: it
// loads the facility, creates and starts the camera itself and writes frames
// into the channel in the global namespace, where a reader in another process
// finds them byte for byte. Through a started zarn-camera-host.exe beside it
// (use_host), frames land in the channel as their conversion, and the host's
// failures and death come back as their status, exit code and message.
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "producer/frame_pacer.h"
#include "protocol/channel_layout.h"
#include "tests/support/host_messages.h"
#include "tests/support/scoped_environment.h"
#include "tests/windows/camera_double_log.h"
#include "tests/windows/global_objects.h"
#include "tests/windows/host_process.h"
#include "zarn/zarn_producer.hpp"

namespace {

using zarn::testing::Exists;
using zarn::testing::GlobalChannelName;
using zarn::testing::Methods;
using zarn::testing::ScopedEnvironment;

constexpr std::uint32_t kWidth = 320, kHeight = 240;
constexpr std::size_t kNv12Size = zarn::Nv12FrameSize(kWidth, kHeight);
// No host program is there: a camera that started one would fail to open.
constexpr char kNoHost[] = "C:\\nowhere\\zarn-camera-host.exe";

zarn_camera_options Options(bool use_host) {
  zarn_camera_options options = ZARN_CAMERA_OPTIONS_INIT;
  options.use_host = use_host ? 1 : 0;
  return options;
}

zarn_status Open(std::uint32_t width, const char* name, zarn_pixel_format format, bool use_host,
                 zarn_camera** camera) {
  const zarn_camera_options options = Options(use_host);
  return zarn_camera_open_with_options(width, kHeight, 30, name, format, &options, camera);
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + seed * 31 + (i >> 9));
  }
  return bytes;
}

// Our child process running the host, or nothing. Hosts of earlier tests
// that have exited may still be listed as our children: only a running one
// counts.
HANDLE OpenHostChild() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        lstrcmpiW(entry.szExeFile, L"zarn-camera-host.exe") == 0) {
      HANDLE process =
          OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                      entry.th32ProcessID);
      DWORD exit_code = 0;
      if (process != nullptr && GetExitCodeProcess(process, &exit_code) &&
          exit_code == STILL_ACTIVE) {
        found = process;
      } else if (process != nullptr) {
        CloseHandle(process);
      }
    }
  }
  CloseHandle(snapshot);
  return found;
}

// Gives every test a fresh log for the double.
class ProducerTest : public ::testing::Test {
 protected:
  ProducerTest()
      : log_(zarn::testing::UnusedTemporaryPath()),
        log_variable_(zarn::testing::kCameraDoubleLog, zarn::platform::WideToUtf8(log_)) {}

  void TearDown() override { DeleteFileW(log_.c_str()); }

  std::vector<std::string> Calls() const { return zarn::testing::ReadLines(log_); }

  std::wstring log_;
  ScopedEnvironment log_variable_;
};

// Holds the channel where a producer looks for it first (a Wine prefix may
// always create global objects), so that it outlives the producer.
class ProducerUnderWine : public ProducerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(channel_.made()) << "another process holds the channel"; }

  const zarn::ChannelHeader& header() const { return zarn::testing::HeaderIn(channel_.view()); }
  const zarn::FrameSlot& slot(std::uint32_t index) const {
    return zarn::testing::SlotIn(channel_.view(), index);
  }
  bool WaitForFrames(std::uint32_t count) const {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (zarn::LoadShared(header().write_count) < count) {
      if (GetTickCount64() > deadline) return false;
      Sleep(2);
    }
    return true;
  }

  zarn::testing::PlacedBlock channel_{GlobalChannelName(), zarn::kChannelSize};
};

// Published from this process, with no host to be had: the facility is
// loaded here, the channel made in the global namespace, and a reader in
// another process finds every frame there as its conversion, by its stamp.
// A second producer meanwhile, of either kind, is refused naming this
// process. Closing removes the camera and lets the channel go.
TEST_F(ProducerTest, PublishedFromThisProcessAReaderElsewhereSeesTheFrames) {
  ASSERT_FALSE(Exists(GlobalChannelName())) << "another process holds the channel";
  const std::wstring reader_program = zarn::testing::ProgramPath(L"ZARN_CHANNEL_READER");
  ASSERT_FALSE(reader_program.empty()) << "ZARN_CHANNEL_READER names the reader";
  zarn_camera* camera = nullptr;
  {
    ScopedEnvironment no_host("ZARN_CAMERA_HOST", kNoHost);
    ASSERT_EQ(Open(kWidth, "Caf\xC3\xA9 cam", ZARN_FORMAT_RGB, /*use_host=*/false, &camera),
              ZARN_OK)
        << zarn_last_error();
  }
  EXPECT_NE(GetModuleHandleW(L"mfsensorgroup.dll"), nullptr) << "the facility is loaded here";
  EXPECT_EQ(zarn_camera_host_exit_code(camera), -1);

  const int pid = static_cast<int>(GetCurrentProcessId());
  struct Second {
    bool use_host;
    std::string reason;
  };
  const Second kSeconds[] = {
      {false, zarn::testing::ProducerRefusedInThisProcessReason()},
      {true, zarn::testing::ProducerRefusedReason(true, pid)},
  };
  for (const Second& c : kSeconds) {
    zarn_camera* second = nullptr;
    EXPECT_EQ(Open(640, "Second", ZARN_FORMAT_NV12, c.use_host, &second), ZARN_ERROR_CHANNEL_TAKEN)
        << c.use_host;
    EXPECT_EQ(std::string(zarn_last_error()), c.reason);
    EXPECT_EQ(second, nullptr);
    zarn_camera_close(second);  // one that opened would spoil the frames below
  }

  zarn::testing::HostProcess reader({std::to_wstring(zarn::kSlotCount)}, reader_program);
  ASSERT_TRUE(reader.started());
  std::string expected;
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    const auto frame = Pattern(kWidth * kHeight * 3, i + 1);
    ASSERT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_OK)
        << zarn_last_error();
    std::vector<std::uint8_t> nv12(kNv12Size);
    ASSERT_EQ(zarn_convert_to_nv12(ZARN_FORMAT_RGB, kWidth, kHeight, frame.data(), frame.size(), 0,
                                   nv12.data()),
              ZARN_OK);
    const std::uint64_t stamp = zarn::producer::FrameTimestamp(i, 30, 1);
    expected.append(reinterpret_cast<const char*>(&stamp), sizeof(stamp));
    expected.append(nv12.begin(), nv12.end());
  }
  ASSERT_EQ(reader.Finish(), 0);
  const std::string seen = reader.ErrorOutput();
  ASSERT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected) << "the frames differ";
  EXPECT_EQ(Methods(Calls()), (std::vector<std::string>{"Create", "Start"}));

  EXPECT_EQ(zarn_camera_close(camera), ZARN_OK) << zarn_last_error();
  const auto calls = Calls();
  EXPECT_EQ(Methods(calls),
            (std::vector<std::string>{"Create", "Start", "Stop", "Remove", "Release"}));
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.front().find(" name=Caf\xC3\xA9 cam "), std::string::npos) << calls.front();
  if (calls.size() == 5) {
    EXPECT_EQ(calls[3], "Remove attached=1 active=1");
    // The reader has gone, and this process let the channel go.
    EXPECT_EQ(calls[4], "Release channel=none");
  }
  EXPECT_FALSE(Exists(GlobalChannelName()));
}

// A claim under the channel's name that this user may not open is somebody
// else's: the camera is refused as beside a living producer, nothing is
// published, and the channel keeps the mode it had.
TEST_F(ProducerUnderWine, AClaimThatDeniesThisUserIsTakenNeverHeld) {
  auto* written = reinterpret_cast<zarn::ChannelHeader*>(channel_.view());
  zarn::StoreShared(written->width, 640u);
  zarn::StoreShared(written->height, 480u);
  PSECURITY_DESCRIPTOR system_only = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &system_only, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), system_only, FALSE};
  HANDLE squatter =
      CreateEventW(&attributes, TRUE, FALSE, (GlobalChannelName() + L".Writer").c_str());
  LocalFree(system_only);
  ASSERT_NE(squatter, nullptr);

  zarn_camera* camera = nullptr;
  {
    ScopedEnvironment no_host("ZARN_CAMERA_HOST", kNoHost);
    EXPECT_EQ(Open(kWidth, "Denied", ZARN_FORMAT_RGB, /*use_host=*/false, &camera),
              ZARN_ERROR_CHANNEL_TAKEN);
  }
  EXPECT_EQ(std::string(zarn_last_error()),
            "another producer is publishing to the channel; this camera leaves it alone");
  EXPECT_EQ(camera, nullptr);
  zarn_camera_close(camera);
  EXPECT_EQ(header().width, 640u);
  EXPECT_EQ(header().height, 480u);
  EXPECT_TRUE(Calls().empty()) << "a camera was published";
  CloseHandle(squatter);
}

TEST_F(ProducerUnderWine, FramesLandInTheChannelAsTheirConversion) {
  const zarn_pixel_format formats[] = {ZARN_FORMAT_RGB, ZARN_FORMAT_BGRA, ZARN_FORMAT_I420};
  const std::size_t sizes[] = {kWidth * kHeight * 3, kWidth * kHeight * 4, kNv12Size};
  std::uint32_t published = 0;
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    zarn::Camera camera(kWidth, kHeight, 30, "Caf\xC3\xA9 cam", formats[i],
                        Options(/*use_host=*/true));
    EXPECT_EQ(header().width, kWidth);
    for (unsigned seed = 1; seed <= 2; ++seed) {
      const auto frame = Pattern(sizes[i], seed);
      std::vector<std::uint8_t> nv12(kNv12Size);
      ASSERT_EQ(zarn_convert_to_nv12(formats[i], kWidth, kHeight, frame.data(), frame.size(), 0,
                                     nv12.data()),
                ZARN_OK);
      camera.Send(frame.data(), frame.size());
      ASSERT_TRUE(WaitForFrames(++published)) << formats[i];
      const zarn::FrameSlot& s = slot((published - 1) % zarn::kSlotCount);
      ASSERT_EQ(s.size, kNv12Size);
      EXPECT_EQ(std::memcmp(s.payload, nv12.data(), kNv12Size), 0) << formats[i] << " " << seed;
    }
    camera.Close();
    EXPECT_EQ(header().producer_active, 0u) << "the host stopped publishing";
    // Nothing reads the flag; the layout has a closing producer clear it.
    EXPECT_EQ(header().attached, 0u) << "the host's teardown let go as the layout says";
  }
  const auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.front().find("name=Caf\xC3\xA9 cam"), std::string::npos) << calls.front();
}

// From this process or from a started host, each failure to publish is its
// status; the host's names its exit code and message. Each case's producer
// comes after the one before failed, which must have let go of the channel.
TEST_F(ProducerUnderWine, FailuresToPublishBecomeTheirStatus) {
  struct Case {
    bool use_host;
    const char* variable;  // set for the case, when not null
    const char* value;
    std::uint32_t width;
    zarn_status status;
    const char* reason;
  };
  const Case kCases[] = {
      {false, nullptr, nullptr, 321, ZARN_ERROR_INVALID_MODE,
       "the mode 321x240 at 30 fps is not one the camera runs in: width and height even and "
       "within 320x240 to 3840x2160, 1 to 60 frames per second"},
      {false, "ZARN_CAMERA_DOUBLE_CREATE_RESULT", "80004005", kWidth, ZARN_ERROR_NO_VIRTUAL_CAMERA,
       "this system cannot publish a virtual camera (MFCreateVirtualCamera failed 0x80004005)"},
      {false, "ZARN_CAMERA_DOUBLE_START_RESULT", "8007000E", kWidth, ZARN_ERROR_CAMERA_START,
       "the camera failed to start (its Start failed 0x8007000E)"},
      {true, nullptr, nullptr, 321, ZARN_ERROR_INVALID_MODE,
       "the mode 321x240 at 30 fps is not one the camera runs in: width and height even and "
       "within 320x240 to 3840x2160, 1 to 60 frames per second"},
      {true, "ZARN_CAMERA_DOUBLE_CREATE_RESULT", "80004005", kWidth, ZARN_ERROR_NO_VIRTUAL_CAMERA,
       "this system cannot publish a virtual camera (the camera host exited with code 2: "
       "MFCreateVirtualCamera failed 0x80004005)"},
      {true, "ZARN_CAMERA_DOUBLE_START_RESULT", "8007000E", kWidth, ZARN_ERROR_CAMERA_START,
       "the camera failed to start (the camera host exited with code 3: vcam->Start failed "
       "0x8007000E)"},
  };
  for (const Case& c : kCases) {
    std::optional<ScopedEnvironment> failure;
    if (c.variable != nullptr) failure.emplace(c.variable, c.value);
    zarn_camera* camera = nullptr;
    EXPECT_EQ(Open(c.width, nullptr, ZARN_FORMAT_RGB, c.use_host, &camera), c.status);
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(std::string(zarn_last_error()).rfind(c.reason, 0), 0u)
        << "wanted: " << c.reason << "\ngot: " << zarn_last_error();
  }
}

TEST_F(ProducerUnderWine, AHostThatDiesTurnsTheNextSendIntoAnError) {
  zarn_camera* camera = nullptr;
  ASSERT_EQ(Open(kWidth, nullptr, ZARN_FORMAT_GRAY, /*use_host=*/true, &camera), ZARN_OK)
      << zarn_last_error();
  const std::vector<std::uint8_t> frame(kWidth * kHeight, 100);
  ASSERT_EQ(zarn_camera_send(camera, frame.data(), frame.size(), 0), ZARN_OK);
  HANDLE host = OpenHostChild();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(TerminateProcess(host, 9));
  WaitForSingleObject(host, INFINITE);
  CloseHandle(host);
  zarn_status status = ZARN_OK;
  // Wine closes a killed process's end of the pipe a moment after the process
  // is gone, and the large pipe takes frames meanwhile: send at a pace until
  // the write fails.
  for (int i = 0; i < 500 && status == ZARN_OK; ++i) {
    status = zarn_camera_send(camera, frame.data(), frame.size(), 0);
    if (status == ZARN_OK) Sleep(10);
  }
  EXPECT_EQ(status, ZARN_ERROR_HOST_EXITED);
  EXPECT_EQ(std::string(zarn_last_error()).rfind("the camera host exited with code 9", 0), 0u)
      << zarn_last_error();
  EXPECT_EQ(zarn_camera_host_exit_code(camera), 9);
  EXPECT_EQ(zarn_camera_close(camera), ZARN_ERROR_HOST_EXITED);
}

TEST_F(ProducerUnderWine, AMissingHostNamesWhereItWasLookedFor) {
  ScopedEnvironment host("ZARN_CAMERA_HOST", kNoHost);
  zarn_camera* camera = nullptr;
  EXPECT_EQ(Open(kWidth, nullptr, ZARN_FORMAT_RGB, /*use_host=*/true, &camera),
            ZARN_ERROR_HOST_NOT_FOUND);
  EXPECT_EQ(std::string(zarn_last_error()),
            "ZARN_CAMERA_HOST names \"C:\\nowhere\\zarn-camera-host.exe\", which is not a program");
}

}  // namespace
