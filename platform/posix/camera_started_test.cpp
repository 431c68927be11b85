// On POSIX the word that a process's camera has started is its published
// record: raising adds nothing, and the word goes with the record.
#include "platform/camera_started.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/published_cameras.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::platform {
namespace {

TEST(CameraStartedTest, TheWordIsTheProcessesPublishedRecord) {
  const testing::TemporaryFolder runtime;
  const testing::ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.path());
  const CameraStartedWatch watch(getpid());
  EXPECT_FALSE(watch.Started());
  const CameraStartedSignal raised = CameraStartedSignal::Raise();
  EXPECT_FALSE(watch.Started()) << "raising is not publishing";

  CameraPublication publication;
  ASSERT_TRUE(publication.Publish(L"Desk", L"{SOURCE}"));
  EXPECT_TRUE(watch.Started());
  EXPECT_TRUE(CameraStartedWatch(getpid()).Started()) << "a watch made late sees it too";
  EXPECT_FALSE(CameraStartedWatch(getppid()).Started()) << "another process's word";

  publication.Withdraw();
  EXPECT_FALSE(watch.Started());
}

}  // namespace
}  // namespace zarn::platform
