// Starts Media Foundation once for every platform-behaviour test program, as
// an application must before it uses the platform's work queues.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

class MediaFoundationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override { EXPECT_EQ(MFShutdown(), S_OK); }
};

[[maybe_unused]] const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new MediaFoundationEnvironment);

}  // namespace
