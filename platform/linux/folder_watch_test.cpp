// A folder watch: quiet until the folder changes, readable after each kind
// of change it promises, and quiet again once cleared.
#include "platform/linux/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/support/temporary_folder.h"

namespace zarn::platform {
namespace {

bool Readable(int fd) {
  pollfd ready{fd, POLLIN, 0};
  // A zero timeout makes poll report the present state and return at once, so a quiet descriptor
  // gives 0 and the test never waits.
  return poll(&ready, 1, 0) == 1;
}

TEST(FolderWatchTest, EachChangeMakesItReadableUntilCleared) {
  testing::TemporaryFolder folder;
  const std::string path = folder.path();
  const std::string held = path + "/held";
  int held_fd = -1;
  FolderWatch watch;
  std::string error;
  ASSERT_TRUE(watch.Watch(path, &error)) << error;
  EXPECT_FALSE(Readable(watch.descriptor())) << "nothing changed yet";
  struct Case {
    const char* label;
    std::function<void()> change;
  };
  // Order matters: each case acts on what the one before left. The first opens held_fd, the second
  // closes it, and the file is then renamed and removed. The rename stays inside the folder, so it
  // queues a moved-from and a moved-to event, and one Clear must take both.
  const Case kCases[] = {
      {"made", [&] { held_fd = open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); }},
      {"closed after writing", [&] { close(held_fd); }},
      {"renamed in", [&] { std::rename(held.c_str(), (path + "/record").c_str()); }},
      {"removed", [&] { std::filesystem::remove(path + "/record"); }},
  };
  for (const Case& c : kCases) {
    c.change();
    EXPECT_TRUE(Readable(watch.descriptor())) << c.label;
    watch.Clear();
    EXPECT_FALSE(Readable(watch.descriptor())) << c.label << ": cleared";
  }
}

TEST(FolderWatchTest, AFolderThatIsNotThereIsNamedInTheError) {
  FolderWatch watch;
  std::string error;
  EXPECT_FALSE(watch.Watch("/no/such/folder", &error));
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // system's reason text open.
  EXPECT_EQ(error.rfind("cannot watch /no/such/folder: ", 0), 0u) << error;
}

}  // namespace
}  // namespace zarn::platform
