// The one-service-per-session lock: the first taker holds it for its life, a
// second is told who holds it, and a lock file that is not a plain file of
// ours is refused without blocking.
#include "platform/linux/instance_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/temporary_folder.h"

namespace zarn::platform {
namespace {

// GoogleTest builds a new fixture for each test, so every test locks inside its own folder_
// object.
class InstanceLockTest : public ::testing::Test {
 protected:
  std::string LockPath() const { return InstanceLockPath(folder_.path()); }

  testing::TemporaryFolder folder_;
};

TEST_F(InstanceLockTest, TheFirstHoldsItForItsLifeAndASecondLearnsItsPid) {
  int holder = -1;
  std::string error;
  {
    InstanceLock first;
    ASSERT_EQ(first.Acquire(folder_.path(), &holder, &error), InstanceLock::Outcome::kAcquired)
        << error;
    // Read while first still holds the lock: a holder with pid 4242 must have written "4242" and a
    // newline, nothing more.
    std::ifstream file(LockPath());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), std::to_string(getpid()) + "\n");

    // Same process, second object: the lock must exclude by InstanceLock object, not merely by
    // process.
    InstanceLock second;
    EXPECT_EQ(second.Acquire(folder_.path(), &holder, &error), InstanceLock::Outcome::kHeld);
    EXPECT_EQ(holder, getpid());
  }
  // The block's end has destroyed first, which alone must free the lock; no explicit release is
  // called.
  InstanceLock after;
  EXPECT_EQ(after.Acquire(folder_.path(), &holder, &error), InstanceLock::Outcome::kAcquired)
      << error;
}

// A holder killed with SIGKILL leaves the file with its pid; the lock is free.
TEST_F(InstanceLockTest, AKilledHoldersLockIsTakenOver) {
  // The child sends its result through this pipe, so the parent tries the lock only after the
  // child's attempt is over.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock lock;
    int holder = 0;
    std::string error;
    const char taken =
        lock.Acquire(folder_.path(), &holder, &error) == InstanceLock::Outcome::kAcquired ? 'y'
                                                                                          : 'n';
    if (write(ready[1], &taken, 1) != 1) _exit(1);
    // Keeps lock alive, and so held, until the parent's SIGKILL; no destructor gets to run.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies early gives read a 0 instead
  // of blocking it forever.
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  ASSERT_EQ(taken, 'y');

  InstanceLock lock;
  int holder = 0;
  std::string error;
  EXPECT_EQ(lock.Acquire(folder_.path(), &holder, &error), InstanceLock::Outcome::kHeld);
  EXPECT_EQ(holder, child);

  kill(child, SIGKILL);
  // Waits until the child has ended, since kill returns without waiting for that. The same lock
  // object that was told kHeld must then succeed.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(lock.Acquire(folder_.path(), &holder, &error), InstanceLock::Outcome::kAcquired)
      << error;
}

TEST_F(InstanceLockTest, ALockFileThatIsNoPlainFileIsRefusedWithoutBlocking) {
  struct Case {
    const char* label;
    std::function<bool(const std::string& path)> plant;
  };
  // Never created, so the planted link dangles; an open that followed it and created the file
  // would make target appear, which the last check catches.
  const std::string target = folder_.path() + "/target";
  const Case kCases[] = {
      {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
      {"link", [&](const std::string& path) { return symlink(target.c_str(), path.c_str()) == 0; }},
      {"folder", [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // mkfifo, symlink and mkdir fail on an existing path, so the previous case's entry goes first;
    // remove_all deletes a link itself, not its target.
    std::filesystem::remove_all(LockPath());
    ASSERT_TRUE(c.plant(LockPath()));
    InstanceLock lock;
    int holder = 0;
    std::string error;
    // There is no timeout: an Acquire that blocked on the FIFO would hang the test here.
    EXPECT_EQ(lock.Acquire(folder_.path(), &holder, &error), InstanceLock::Outcome::kFailed);
    EXPECT_NE(error.find(LockPath()), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
}

TEST_F(InstanceLockTest, AMissingFolderIsAFailureNamingTheFile) {
  InstanceLock lock;
  int holder = 0;
  std::string error;
  // The missing folder must not be created on the way.
  EXPECT_EQ(lock.Acquire(folder_.path() + "/missing", &holder, &error),
            InstanceLock::Outcome::kFailed);
  EXPECT_NE(error.find(InstanceLockPath(folder_.path() + "/missing")), std::string::npos) << error;
}

}  // namespace
}  // namespace zarn::platform
