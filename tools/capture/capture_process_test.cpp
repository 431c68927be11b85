// zarn-capture run as a real process: --list, --status and its usage.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "channel/channel.h"
#include "tests/support/child_process.h"

namespace zarn::tools {
namespace {

using zarn::testing::ChildProcess;

class CaptureProcessTest : public ::testing::Test {
 protected:
  CaptureProcessTest() {
    char pattern[] = "/tmp/zarn-capture-test-XXXXXX";
    runtime_ = mkdtemp(pattern);
  }
  ~CaptureProcessTest() override {
    CloseChannel(channel_);
    std::filesystem::remove_all(runtime_);
  }

  std::unique_ptr<ChildProcess> Capture(const std::vector<std::string>& arguments) {
    return std::make_unique<ChildProcess>(ZARN_CAPTURE_PATH, arguments,
                                          std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_},
                                          true);
  }

  std::string runtime_;
  ChannelMapping channel_;
};

TEST_F(CaptureProcessTest, ListWithoutCamerasSaysSo) {
  auto capture = Capture({"--list"});
  EXPECT_EQ(capture->Wait(), 0);
  EXPECT_EQ(capture->output(), "No camera is published.\n");
  EXPECT_EQ(capture->error(), "");
}

TEST_F(CaptureProcessTest, StatusReadsTheFixedChannel) {
  {
    auto capture = Capture({"--status"});
    EXPECT_EQ(capture->Wait(), 0);
    EXPECT_EQ(capture->output(),
              "No camera channel Local\\ZarnBridge.Camera.v1: no host or camera has it open.\n");
  }
  ASSERT_TRUE(OpenChannel(channel_));
  StoreShared(channel_.header->write_count, 77u);
  auto capture = Capture({"--status"});
  EXPECT_EQ(capture->Wait(), 0);
  EXPECT_EQ(capture->output().rfind("Camera channel Local\\ZarnBridge.Camera.v1\n", 0), 0u)
      << capture->output();
  EXPECT_NE(capture->output().find("  frames written:   77\n"), std::string::npos)
      << capture->output();
}

TEST_F(CaptureProcessTest, AnythingElsePrintsUsageAndExitsTwo) {
  const std::vector<std::vector<std::string>> kCases = {
      {}, {"--bogus"}, {"--list", "--status"}, {"status"}};
  for (const auto& arguments : kCases) {
    auto capture = Capture(arguments);
    EXPECT_EQ(capture->Wait(), 2);
    EXPECT_EQ(capture->error().rfind("Usage: zarn-capture", 0), 0u);
    EXPECT_EQ(capture->output(), "");
  }
}

}  // namespace
}  // namespace zarn::tools
