// Closed standard descriptors are given /dev/null, so that nothing opened
// afterwards takes their numbers. Each case runs in a child process, whose
// descriptors it may close without harm to the test.
#include "platform/linux/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarn::platform {
namespace {

// Exit code of a child that closes `closed` (bit n: descriptor n), calls the
// helper and checks what it finds: 0 when all is well, else the number of the
// check that failed.
int RunChild(unsigned closed) {
  const pid_t child = fork();
  if (child == 0) {
    struct stat null {};
    if (stat("/dev/null", &null) != 0) _exit(10);
    struct stat kept[3]{};
    for (int fd = 0; fd <= 2; ++fd) {
      if ((closed & (1u << fd)) != 0) {
        close(fd);
      } else if (fstat(fd, &kept[fd]) != 0) {
        _exit(11);
      }
    }
    OpenMissingStandardDescriptors();
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat now {};
      if (fstat(fd, &now) != 0) _exit(20 + fd);
      const struct stat& expected = (closed & (1u << fd)) != 0 ? null : kept[fd];
      if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino) _exit(30 + fd);
    }
    if ((closed & 1u) != 0 && (fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) _exit(40);
    const int next = open("/dev/null", O_RDONLY);
    _exit(next > 2 ? 0 : 50);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StandardDescriptorsTest, ClosedOnesGetDevNullAndOpenOnesAreKept) {
  for (unsigned closed = 0; closed < 8; ++closed) {
    EXPECT_EQ(RunChild(closed), 0) << "closed mask " << closed;
  }
}

}  // namespace
}  // namespace zarn::platform
