// The camera list: its lines, and that it shows the cameras published now.
#include "tools/capture/camera_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/standard_descriptors.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace zarn::tools {
namespace {

// Pins the exact text of the list for invented cameras, then follows the printing path with a
// camera published by the test process itself. The formatting tests pass their cameras in
// directly, so ids and pids there need not exist. The last test points XDG_RUNTIME_DIR at a
// temporary folder first, so that the listing holds its own publication and nothing else.
TEST(CameraListTest, FormatsOneLinePerCamera) {
  EXPECT_EQ(FormatCameraList({}), "No camera is published.\n");
  const std::vector<platform::PublishedCamera> cameras = {
      {L"Tavlo Virtual Camera", L"{7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}", 4242},
      {L"Desk \u2013 left", L"{SOURCE}", 7},
  };
  EXPECT_EQ(FormatCameraList(cameras),
            "\"Tavlo Virtual Camera\"  source {7D3A51C2-4B8E-4F19-A6C0-2E95B1D0F4A7}  owner pid "
            "4242\n"
            "\"Desk \xE2\x80\x93 left\"  source {SOURCE}  owner pid 7\n"
            "These 2 cameras share one frame channel: each shows what the host that wrote last "
            "sent.\n");
}

// Whoever publishes names the camera: nothing in a name acts on the terminal.
TEST(CameraListTest, ControlCharactersInANameOrIdAreWrittenOut) {
  const std::vector<platform::PublishedCamera> cameras = {
      {L"Cam\x1b[2J\nfake line\u202e", L"{ID\a}", 1},
  };
  EXPECT_EQ(FormatCameraList(cameras),
            "\"Cam\\x1b[2J\\x0afake line\\u202e\"  source {ID\\x07}  owner pid 1\n");
}

TEST(CameraListTest, PrintsTheCamerasPublishedNow) {
  const zarn::testing::TemporaryFolder runtime;
  const zarn::testing::ScopedEnvironment runtime_variable("XDG_RUNTIME_DIR", runtime.path());
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  auto print = [] {
    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    const std::size_t count = PrintCameraList(file.get());
    // Writing leaves the position at the end; the rewind also lets the same stream switch from
    // writing to reading.
    std::rewind(file.get());
    std::string text;
    // An int holds EOF apart from the byte 0xFF, which a char could not.
    for (int c; (c = std::fgetc(file.get())) != EOF;) text.push_back(static_cast<char>(c));
    return std::make_pair(count, text);
  };
  EXPECT_EQ(print(), std::make_pair(std::size_t{0}, std::string("No camera is published.\n")));
  {
    platform::CameraPublication publication;
    ASSERT_TRUE(publication.Publish(L"Bench cam", L"{ID}"));
    EXPECT_EQ(print(), std::make_pair(std::size_t{1},
                                      "\"Bench cam\"  source {ID}  owner pid " +
                                          std::to_string(platform::CurrentProcessId()) + "\n"));
  }
  // The publication went out of scope with the block above, which withdrew it.
  EXPECT_EQ(print().first, 0u) << "a withdrawn camera is still listed";
}

}  // namespace
}  // namespace zarn::tools
