// The producer DLL under Wine, with zarn-camera-host.exe beside it and the
// test double of the virtual-camera facility in the prefix: frames sent
// through the C API land in "Local\ZarnBridge.Camera.v1" as their
// conversion, and the host's failures and death come back as their status,
// exit code and message.
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "producer/zarn_producer.hpp"
#include "protocol/channel_layout.h"
#include "tests/support/scoped_environment.h"
#include "tests/windows/camera_double_log.h"
#include "tests/windows/global_objects.h"

namespace {

using zarn::testing::ScopedEnvironment;

constexpr std::uint32_t kWidth = 320, kHeight = 240;
constexpr std::size_t kNv12Size = zarn::Nv12FrameSize(kWidth, kHeight);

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

class ProducerUnderWine : public ::testing::Test {
 protected:
  ProducerUnderWine()
      : log_(zarn::testing::UnusedTemporaryPath()),
        log_variable_(zarn::testing::kCameraDoubleLog, zarn::platform::WideToUtf8(log_)) {}

  // The host puts the channel in the global namespace when it may (a Wine
  // prefix always may): hold it there so it outlives the host.
  void SetUp() override { ASSERT_TRUE(channel_.made()) << "another process holds the channel"; }
  void TearDown() override { DeleteFileW(log_.c_str()); }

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

  std::wstring log_;
  ScopedEnvironment log_variable_;
  zarn::testing::PlacedBlock channel_{zarn::testing::GlobalChannelName(), zarn::kChannelSize};
};

TEST_F(ProducerUnderWine, FramesLandInTheChannelAsTheirConversion) {
  const zarn_pixel_format formats[] = {ZARN_FORMAT_RGB, ZARN_FORMAT_BGRA, ZARN_FORMAT_I420};
  const std::size_t sizes[] = {kWidth * kHeight * 3, kWidth * kHeight * 4, kNv12Size};
  std::uint32_t published = 0;
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    zarn::Camera camera(kWidth, kHeight, 30, "Caf\xC3\xA9 cam", formats[i]);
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
    EXPECT_EQ(header().attached, 0u) << "the host stopped and let the channel go";
  }
  const auto calls = zarn::testing::ReadLines(log_);
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.front().find("name=Caf\xC3\xA9 cam"), std::string::npos) << calls.front();
}

TEST_F(ProducerUnderWine, TheHostsFailuresBecomeTheirStatus) {
  struct Case {
    const char* variable;  // set for the case, when not null
    const char* value;
    std::uint32_t width;
    zarn_status status;
    const char* reason;
  };
  const Case kCases[] = {
      {nullptr, nullptr, 321, ZARN_ERROR_INVALID_MODE,
       "the camera host refused the mode 321x240 at 30 fps (the camera host exited with code 1: "
       "Invalid Tavlo camera mode."},
      {"ZARN_CAMERA_DOUBLE_CREATE_RESULT", "80004005", kWidth, ZARN_ERROR_NO_VIRTUAL_CAMERA,
       "this system cannot publish a virtual camera (the camera host exited with code 2: "
       "MFCreateVirtualCamera failed 0x80004005)"},
      {"ZARN_CAMERA_DOUBLE_START_RESULT", "8007000E", kWidth, ZARN_ERROR_CAMERA_START,
       "the camera failed to start (the camera host exited with code 3: vcam->Start failed "
       "0x8007000E)"},
  };
  for (const Case& c : kCases) {
    std::optional<ScopedEnvironment> failure;
    if (c.variable != nullptr) failure.emplace(c.variable, c.value);
    zarn_camera* camera = nullptr;
    EXPECT_EQ(zarn_camera_open(c.width, kHeight, 30, nullptr, ZARN_FORMAT_RGB, &camera), c.status);
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(std::string(zarn_last_error()).rfind(c.reason, 0), 0u)
        << "wanted: " << c.reason << "\ngot: " << zarn_last_error();
  }
}

TEST_F(ProducerUnderWine, AHostThatDiesTurnsTheNextSendIntoAnError) {
  zarn_camera* camera = nullptr;
  ASSERT_EQ(zarn_camera_open(kWidth, kHeight, 30, nullptr, ZARN_FORMAT_GRAY, &camera), ZARN_OK)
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
  ScopedEnvironment host("ZARN_CAMERA_HOST", "C:\\nowhere\\zarn-camera-host.exe");
  zarn_camera* camera = nullptr;
  EXPECT_EQ(zarn_camera_open(kWidth, kHeight, 30, nullptr, ZARN_FORMAT_RGB, &camera),
            ZARN_ERROR_HOST_NOT_FOUND);
  EXPECT_EQ(std::string(zarn_last_error()),
            "ZARN_CAMERA_HOST names \"C:\\nowhere\\zarn-camera-host.exe\", which is not a program");
}

}  // namespace
