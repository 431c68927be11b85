// On Windows the word that a process's camera has started is a named event:
// seen by a watch made before or after it was raised, kept by the watch after
// the process let go, and nobody else's.
#include "platform/camera_started.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/platform.h"

namespace zarn::platform {
namespace {

int ThisProcess() { return static_cast<int>(GetCurrentProcessId()); }

TEST(CameraStartedTest, AWatchSeesTheWordRaisedBeforeOrAfterItAndKeepsIt) {
  const CameraStartedWatch early(ThisProcess());
  EXPECT_FALSE(early.Started());
  {
    const CameraStartedSignal raised = CameraStartedSignal::Raise();
    EXPECT_TRUE(early.Started());
    EXPECT_TRUE(CameraStartedWatch(ThisProcess()).Started()) << "a watch made late sees it too";
    // Process IDs are multiples of 4: this one is no process's here.
    EXPECT_FALSE(CameraStartedWatch(ThisProcess() + 2).Started());
  }
  EXPECT_TRUE(early.Started()) << "the process let go after its word was watched";
}

TEST(CameraStartedTest, AWordNobodyWatchedGoesWithItsProcessesSignal) {
  { const CameraStartedSignal raised = CameraStartedSignal::Raise(); }
  EXPECT_FALSE(CameraStartedWatch(ThisProcess()).Started());
}

TEST(CameraStartedTest, AMovedSignalKeepsTheWordRaisedUntilItGoes) {
  CameraStartedSignal kept;
  {
    CameraStartedSignal raised = CameraStartedSignal::Raise();
    kept = std::move(raised);
  }
  EXPECT_TRUE(CameraStartedWatch(ThisProcess()).Started());
  kept = {};
  EXPECT_FALSE(CameraStartedWatch(ThisProcess()).Started());
}

}  // namespace
}  // namespace zarn::platform
