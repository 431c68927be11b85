// Publication of virtual cameras on POSIX: records clients can list, which go
// when the camera is withdrawn or its process dies.
#include "platform/published_cameras.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::platform {
namespace {

using zarn::testing::ScopedEnvironment;
using zarn::testing::TemporaryFolder;

class PublishedCamerasTest : public ::testing::Test {
 protected:
  int RecordFiles() const {
    int count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(runtime_ + "/zarn-cameras", error)) {
      count += entry.path().extension() == ".camera";
    }
    return count;
  }

  TemporaryFolder runtime_folder_;
  const std::string runtime_ = runtime_folder_.path();
  const ScopedEnvironment runtime_variable_{"XDG_RUNTIME_DIR", runtime_};
};

TEST_F(PublishedCamerasTest, APublishedCameraIsListedUntilWithdrawn) {
  const std::wstring name = L"Desk \u2013 cam\nsecond line";
  CameraPublication publication;
  ASSERT_TRUE(publication.Publish(name, L"{SOURCE}"));
  const auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendly_name, name);
  EXPECT_EQ(cameras[0].source_id, L"{SOURCE}");
  EXPECT_EQ(cameras[0].owner_pid, getpid());
  struct stat status {};
  ASSERT_EQ(stat((runtime_ + "/zarn-cameras").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  publication.Withdraw();
  EXPECT_TRUE(ListPublishedCameras().empty());
  EXPECT_EQ(RecordFiles(), 0);
}

TEST_F(PublishedCamerasTest, CamerasAreListedOldestFirst) {
  CameraPublication first, second;
  ASSERT_TRUE(first.Publish(L"first", L"{A}"));
  ASSERT_TRUE(second.Publish(L"second", L"{B}"));
  const auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].friendly_name, L"first");
  EXPECT_EQ(cameras[1].friendly_name, L"second");
}

TEST_F(PublishedCamerasTest, TheCameraOfADeadProcessIsNotListed) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CameraPublication publication;
    // Ends without withdrawing, as a killed process would.
    _exit(publication.Publish(L"orphan", L"{C}") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(RecordFiles(), 1);
  EXPECT_TRUE(ListPublishedCameras().empty());
  EXPECT_EQ(RecordFiles(), 0) << "the dead record is cleared away";
}

TEST_F(PublishedCamerasTest, AFolderOthersCanReachIsNotUsed) {
  ASSERT_EQ(mkdir((runtime_ + "/zarn-cameras").c_str(), 0755), 0);
  ASSERT_EQ(chmod((runtime_ + "/zarn-cameras").c_str(), 0755), 0);
  CameraPublication publication;
  EXPECT_FALSE(publication.Publish(L"cam", L"{D}"));
  EXPECT_TRUE(ListPublishedCameras().empty());
}

// Shells, services and sandboxes of one user see different TMPDIRs; a camera
// published from one is listed from all of them.
TEST_F(PublishedCamerasTest, WithoutARuntimeDirectoryEveryTemporaryFolderFindsTheCamera) {
  runtime_variable_.Set(std::nullopt);
  const ScopedEnvironment temporary{"TMPDIR", runtime_ + "/a"};
  CameraPublication publication;
  const std::wstring source = L"{TMPDIR-" + std::to_wstring(getpid()) + L"}";
  ASSERT_TRUE(publication.Publish(L"cam", source));
  temporary.Set(runtime_ + "/b");
  const auto cameras = ListPublishedCameras();
  EXPECT_TRUE(std::any_of(cameras.begin(), cameras.end(), [&](const PublishedCamera& camera) {
    return camera.source_id == source;
  }));
  const std::string uid = std::to_string(getuid());
  EXPECT_TRUE(std::filesystem::exists("/run/user/" + uid + "/zarn-cameras") ||
              std::filesystem::exists("/tmp/zarn-cameras-" + uid));
  EXPECT_FALSE(std::filesystem::exists(runtime_ + "/a/zarn-cameras-" + uid));
  publication.Withdraw();
}

// The facility behind MFCreateVirtualCamera publishes on Start and withdraws
// on Stop, Remove, Shutdown and the last Release.
TEST_F(PublishedCamerasTest, TheVirtualCameraPublishesWhileStarted) {
  auto create = [](ComPtr<IMFVirtualCamera>* camera) {
    return MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                 MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                 L"Facility cam", L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}",
                                 nullptr, 0, camera->Put());
  };
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(create(&camera), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty()) << "created is not yet started";
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  auto cameras = ListPublishedCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].friendly_name, L"Facility cam");
  EXPECT_EQ(cameras[0].source_id, L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}");
  EXPECT_EQ(camera->Stop(), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty());
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  EXPECT_EQ(camera->Remove(), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty());

  ASSERT_EQ(camera->Start(nullptr), S_OK);
  camera.Reset();
  EXPECT_TRUE(ListPublishedCameras().empty()) << "the last release withdraws it";

  ASSERT_EQ(create(&camera), S_OK);
  ASSERT_EQ(camera->Start(nullptr), S_OK);
  EXPECT_EQ(camera->Shutdown(), S_OK);
  EXPECT_TRUE(ListPublishedCameras().empty());
  EXPECT_EQ(camera->Start(nullptr), MF_E_SHUTDOWN);
}

TEST_F(PublishedCamerasTest, TheVirtualCameraIsABagOfAttributes) {
  ComPtr<IMFVirtualCamera> camera;
  ASSERT_EQ(MFCreateVirtualCamera(
                MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
                MFVirtualCameraAccess_CurrentUser, L"cam", L"{F}", nullptr, 0, camera.Put()),
            S_OK);
  const GUID key{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(camera->SetUINT32(key, 77), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(camera.As(&attributes), S_OK);
  UINT32 value = 0;
  EXPECT_EQ(attributes->GetUINT32(key, &value), S_OK);
  EXPECT_EQ(value, 77u);
}

}  // namespace
}  // namespace zarn::platform
