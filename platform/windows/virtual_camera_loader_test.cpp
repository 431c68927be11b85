// MFCreateVirtualCamera resolved at run time, against the test double of
// mfsensorgroup.dll that the Wine prefix holds in its system folder.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/virtual_camera_facility.h"
#include "platform/wide_text.h"
#include "tests/support/scoped_environment.h"
#include "tests/windows/camera_double_log.h"

namespace {

using zarn::ComPtr;
using zarn::testing::ReadLines;
using zarn::testing::ScopedEnvironment;

// Each test gets its own log path, handed to the double through an environment variable. What the
// double writes there is the tests' evidence of which calls reached it.
class VirtualCameraLoader : public ::testing::Test {
 protected:
  VirtualCameraLoader()
      : log_(zarn::testing::UnusedTemporaryPath()),
        log_variable_(zarn::testing::kCameraDoubleLog, zarn::platform::WideToUtf8(log_)) {}
  // Runs before the members are destroyed, so the variable still names the file at this point. A
  // test that logged nothing may have no file; the failed delete is ignored.
  ~VirtualCameraLoader() override { DeleteFileW(log_.c_str()); }

  // The double's lines without the channel flags, which other tests'
  // processes may change.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls = ReadLines(log_);
    for (std::string& call : calls) {
      // Create lines are compared whole, arguments included.
      if (call.starts_with("Create")) continue;
      for (const char* flags : {" attached=", " channel="}) {
        const std::size_t at = call.find(flags);
        // Cuts from the flag to the end of the line, so "Start callback=null attached=1 channel=0"
        // becomes "Start callback=null".
        if (at != std::string::npos) call.erase(at);
      }
    }
    return calls;
  }

  // Must stay declared before log_variable_, whose initializer reads it.
  std::wstring log_;
  ScopedEnvironment log_variable_;
};

TEST_F(VirtualCameraLoader, PassesEveryArgumentThroughInOrder) {
  const GUID categories[2] = {{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, {}};
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(
      MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                            MFVirtualCameraLifetime_System, MFVirtualCameraAccess_AllUsers,
                            L"Caf\u00e9 \u2013 cam", L"{source}", categories, 2, camera.Put()),
      S_OK);
  ASSERT_TRUE(camera);
  // The log is UTF-8: U+00E9 arrives as C3 A9 and U+2013 as E2 80 93. The camera is still held
  // here, so no Release line is expected.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Create type=0 lifetime=1 access=1 name=Caf\xC3\xA9 \xE2\x80\x93 cam "
                         "source={source} categories=set count=2"}));
}

TEST_F(VirtualCameraLoader, CameraCallsReachTheObjectFromTheSystemFolder) {
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(MFCreateVirtualCamera(
                MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                MFVirtualCameraAccess_CurrentUser, L"n", L"s", nullptr, 0, camera.Put()),
            S_OK);
  ComPtr<IMFAttributes> attributes;
  // A second reference to the same object. It and the camera are both reset before the log is
  // read, yet one Release line is expected.
  ASSERT_EQ(camera.As(&attributes), S_OK);
  EXPECT_EQ(camera->Start(nullptr), S_OK);
  EXPECT_EQ(camera->Stop(), S_OK);
  EXPECT_EQ(camera->Remove(), S_OK);
  attributes.Reset();
  camera.Reset();
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Create type=0 lifetime=0 access=0 name=n source=s categories=null "
                         "count=0",
                         "Start callback=null", "Stop", "Remove", "Release"}));

  // The module stays loaded, and it is the system folder's.
  HMODULE module = GetModuleHandleW(L"mfsensorgroup.dll");
  ASSERT_NE(module, nullptr);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  wchar_t system_folder[MAX_PATH];
  const UINT folder_length = GetSystemDirectoryW(system_folder, MAX_PATH);
  ASSERT_GT(folder_length, 0u);
  std::wstring expected = std::wstring(system_folder, folder_length) + L"\\mfsensorgroup.dll";
  std::wstring actual(path, length);
  for (std::wstring* text : {&expected, &actual}) {
    // Windows paths ignore case, so both sides are lowered before comparing.
    for (wchar_t& c : *text) c = static_cast<wchar_t>(std::towlower(c));
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(VirtualCameraLoader, FailureOfTheSystemCallComesBackUnchanged) {
  // The double reads this as hexadecimal: 0x80070005 is E_ACCESSDENIED.
  ScopedEnvironment failure("ZARN_CAMERA_DOUBLE_CREATE_RESULT", "80070005");
  IMFVirtualCamera* camera = nullptr;
  EXPECT_EQ(MFCreateVirtualCamera(
                MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                MFVirtualCameraAccess_CurrentUser, L"n", L"s", nullptr, 0, &camera),
            E_ACCESSDENIED);
  EXPECT_EQ(camera, nullptr);
}

TEST_F(VirtualCameraLoader, WithTheFacilityThereIsNothingMissing) {
  // This answer depends on the export alone; the system's build number is consulted only when the
  // export is absent.
  EXPECT_EQ(zarn::platform::MissingVirtualCameraFacility(), std::nullopt);
}

}  // namespace
