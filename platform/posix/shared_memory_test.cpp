// The POSIX stand-in for named shared memory: where blocks live, who may use
// them, and that they live exactly as long as someone holds them.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/shared_memory_name.h"
#include "platform/wide_text.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/unique_name.h"

namespace zarn::platform {
namespace {

constexpr std::uint32_t kSize = 1 << 16;

class SharedMemoryTest : public ::testing::Test {
 protected:
  ~SharedMemoryTest() override { unlink(Path().c_str()); }

  std::string Path() const { return SharedMemoryPath(name_.c_str()); }

  // A block made behind the backend's back, as a stale or foreign one would be.
  void Plant(off_t size) {
    const int fd = open(Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }

  const std::wstring name_ = testing::UniqueBlockName();
};

TEST_F(SharedMemoryTest, ABlockIsThePrivateObjectNamedAfterTheUser) {
  SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(handle, nullptr);
  struct stat status {};
  ASSERT_EQ(stat(Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, getuid());
  EXPECT_EQ(status.st_size, kSize);
  CloseSharedMemory(handle);
}

TEST_F(SharedMemoryTest, OpenFindsOnlyExistingBlocks) {
  EXPECT_EQ(OpenSharedMemory(name_.c_str(), kSize), nullptr);
  SharedMemoryHandle created = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(created, nullptr);
  auto* writer = static_cast<std::uint8_t*>(MapSharedMemory(created, kSize));
  ASSERT_NE(writer, nullptr);
  writer[kSize - 1] = 0x5A;

  SharedMemoryHandle opened = OpenSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(opened, nullptr);
  auto* reader = static_cast<std::uint8_t*>(MapSharedMemory(opened, kSize));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader[kSize - 1], 0x5A);
  // Create on an existing block opens it, as on Windows.
  SharedMemoryHandle again = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(again, nullptr);
  auto* third = static_cast<std::uint8_t*>(MapSharedMemory(again, kSize));
  EXPECT_EQ(third[kSize - 1], 0x5A);

  UnmapSharedMemory(third, kSize);
  UnmapSharedMemory(reader, kSize);
  UnmapSharedMemory(writer, kSize);
  CloseSharedMemory(again);
  CloseSharedMemory(opened);
  CloseSharedMemory(created);
}

TEST_F(SharedMemoryTest, TheBlockGoesWithItsLastHolder) {
  SharedMemoryHandle first = CreateSharedMemory(name_.c_str(), kSize);
  SharedMemoryHandle second = OpenSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto* view = static_cast<std::uint8_t*>(MapSharedMemory(first, kSize));
  view[0] = 7;
  UnmapSharedMemory(view, kSize);
  CloseSharedMemory(first);
  EXPECT_EQ(access(Path().c_str(), F_OK), 0) << "still held by the second handle";
  CloseSharedMemory(second);
  EXPECT_NE(access(Path().c_str(), F_OK), 0) << "removed by the last close";

  SharedMemoryHandle fresh = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(fresh, nullptr);
  view = static_cast<std::uint8_t*>(MapSharedMemory(fresh, kSize));
  EXPECT_EQ(view[0], 0);
  UnmapSharedMemory(view, kSize);
  CloseSharedMemory(fresh);
}

TEST_F(SharedMemoryTest, ABlockLeftByDeadHoldersIsReplacedByAFreshOne) {
  Plant(kSize);
  {
    const int fd = open(Path().c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
    close(fd);
  }
  EXPECT_EQ(OpenSharedMemory(name_.c_str(), kSize), nullptr);
  SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(handle, nullptr);
  auto* view = static_cast<std::uint8_t*>(MapSharedMemory(handle, kSize));
  EXPECT_EQ(view[0], 0);
  UnmapSharedMemory(view, kSize);
  CloseSharedMemory(handle);
}

TEST_F(SharedMemoryTest, ABlockOfTheWrongSizeLeftBehindIsReplaced) {
  Plant(4096);
  SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(handle, nullptr);
  struct stat status {};
  ASSERT_EQ(stat(Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSize);
  CloseSharedMemory(handle);
}

TEST_F(SharedMemoryTest, ABlockOfTheWrongSizeSomeoneHoldsIsRefusedAndLeftAlone) {
  Plant(kSize / 2);
  const int holder = open(Path().c_str(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  EXPECT_EQ(OpenSharedMemory(name_.c_str(), kSize), nullptr);
  EXPECT_EQ(CreateSharedMemory(name_.c_str(), kSize), nullptr);
  struct stat status {};
  ASSERT_EQ(stat(Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_size, kSize / 2);
  EXPECT_EQ(WideToUtf8(SharedMemoryProblem(name_.c_str(), kSize)),
            Path() + " has 32768 bytes, not 65536 bytes, and is in use");
  close(holder);
}

TEST_F(SharedMemoryTest, AHeldBlockOthersCouldReadIsMadePrivate) {
  SharedMemoryHandle created = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(chmod(Path().c_str(), 0644), 0);
  SharedMemoryHandle opened = OpenSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(opened, nullptr);
  struct stat status {};
  ASSERT_EQ(stat(Path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  CloseSharedMemory(opened);
  CloseSharedMemory(created);
}

TEST_F(SharedMemoryTest, TheProblemNamesWhatWasRefusedAndWhy) {
  ASSERT_EQ(symlink("/dev/null", Path().c_str()), 0);
  EXPECT_EQ(CreateSharedMemory(name_.c_str(), kSize), nullptr);
  EXPECT_EQ(WideToUtf8(SharedMemoryProblem(name_.c_str(), kSize)), Path() + " is a symbolic link");
  unlink(Path().c_str());
  if (getuid() == 0) {
    Plant(kSize);
    ASSERT_EQ(chown(Path().c_str(), 4242, 4242), 0);
    EXPECT_EQ(WideToUtf8(SharedMemoryProblem(name_.c_str(), kSize)),
              Path() + " belongs to another user (uid 4242)");
  }
}

TEST_F(SharedMemoryTest, ABlockOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a block of another user";
  Plant(kSize);
  ASSERT_EQ(chown(Path().c_str(), 4242, 4242), 0);
  EXPECT_EQ(OpenSharedMemory(name_.c_str(), kSize), nullptr);
  EXPECT_EQ(CreateSharedMemory(name_.c_str(), kSize), nullptr);
  EXPECT_EQ(access(Path().c_str(), F_OK), 0) << "someone else's block is not ours to remove";
}

// A block another process shrinks under a view: a guarded read of the lost
// part ends early instead of ending the process; what is left reads as ever,
// and the process's own SIGBUS disposition and signal mask are as they were.
TEST_F(SharedMemoryTest, AGuardedReadSurvivesABlockShrunkUnderItsView) {
  SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(handle, nullptr);
  auto* view = static_cast<std::uint8_t*>(MapSharedMemory(handle, kSize));
  ASSERT_NE(view, nullptr);
  view[0] = 0x11;
  ASSERT_EQ(truncate(Path().c_str(), 4096), 0);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);

  std::uint8_t seen = 0;
  auto read_end = [&] { seen = view[kSize - 1]; };
  EXPECT_FALSE(UseViewsGuarded(read_end));
  sigset_t blocked;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
  EXPECT_EQ(sigismember(&blocked, SIGBUS), 0) << "the jump out of the handler left SIGBUS blocked";
  auto read_start = [&] { seen = view[0]; };
  EXPECT_TRUE(UseViewsGuarded(read_start));
  EXPECT_EQ(seen, 0x11);

  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
  // Unguarded, the same read still ends the process.
  EXPECT_DEATH(read_end(), "");
  UnmapSharedMemory(view, kSize);
  CloseSharedMemory(handle);
}

// The claim is per process: a second process holding the block cannot claim
// it while the first holds it, and is told the first one's ID; once the first
// has let go of the block it can.
TEST_F(SharedMemoryTest, OneLivingProcessAtATimeIsTheSoleWriter) {
  SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(handle, nullptr);
  SharedMemoryHandle keeper = OpenSharedMemory(name_.c_str(), kSize);  // outlives the claim
  ASSERT_NE(keeper, nullptr);
  // 0: claimed; 1: refused, naming this process; 3: refused, naming another.
  const auto claim_in_child = [this] {
    const pid_t child = fork();
    if (child == 0) {
      SharedMemoryHandle own = OpenSharedMemory(name_.c_str(), kSize);
      int holder = 0;
      if (own == nullptr) _exit(2);
      if (ClaimSoleWriter(own, name_.c_str(), &holder)) _exit(0);
      _exit(holder == getppid() ? 1 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(claim_in_child(), 0) << "unclaimed";
  int holder = -1;
  ASSERT_TRUE(ClaimSoleWriter(handle, name_.c_str(), &holder));
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(claim_in_child(), 1) << "claimed by this process";
  CloseSharedMemory(handle);
  EXPECT_EQ(claim_in_child(), 0) << "let go of";
  CloseSharedMemory(keeper);
}

// The runtime folder XDG_RUNTIME_DIR names, as a test makes it.
struct RuntimeCase {
  const char* label;
  mode_t mode;       // 0: the folder is not there
  uid_t owner;       // 0: this user
  bool link;         // the variable names a link to the folder
  bool takes_block;  // else the block goes to /dev/shm
};
constexpr RuntimeCase kRuntimeCases[] = {
    {"private", 0700, 0, false, true},
    {"readable by others", 0755, 0, false, false},
    {"writable by its group", 0770, 0, false, false},
    {"another user's", 0700, 4242, false, false},
    {"a link to a private folder", 0700, 0, true, false},
    {"missing", 0, 0, false, false},
};

// Makes the runtime folder of `c` under `base`; the value for XDG_RUNTIME_DIR.
std::string MakeRuntime(const std::string& base, const RuntimeCase& c) {
  const std::string folder = base + "/runtime";
  if (c.mode == 0) return folder;
  EXPECT_EQ(mkdir(folder.c_str(), c.mode), 0);
  EXPECT_EQ(chmod(folder.c_str(), c.mode), 0);
  if (c.owner != 0) {
    EXPECT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
  }
  if (!c.link) return folder;
  EXPECT_EQ(symlink(folder.c_str(), (base + "/link").c_str()), 0);
  return base + "/link";
}

// Only in a runtime folder of this user's alone can nobody else take the
// block's name first; anywhere else the block is made in /dev/shm, and there
// it lives exactly as long as in the runtime folder.
TEST_F(SharedMemoryTest, TheBlockIsMadeInTheRuntimeFolderOnlyWhenItIsPrivate) {
  for (const RuntimeCase& c : kRuntimeCases) {
    SCOPED_TRACE(c.label);
    if (c.owner != 0 && getuid() != 0) continue;  // needs root to make another user's folder
    const testing::TemporaryFolder base;
    const std::string runtime = MakeRuntime(base.path(), c);
    const testing::ScopedEnvironment variable{"XDG_RUNTIME_DIR", runtime};
    const std::string expected =
        (c.takes_block ? runtime : std::string("/dev/shm")) + SharedMemoryObjectName(name_.c_str());
    EXPECT_EQ(Path(), expected);
    SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
    ASSERT_NE(handle, nullptr);
    struct stat status {};
    ASSERT_EQ(lstat(expected.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, kSize);
    SharedMemoryHandle second = OpenSharedMemory(name_.c_str(), kSize);
    EXPECT_NE(second, nullptr);
    CloseSharedMemory(handle);
    if (second != nullptr) CloseSharedMemory(second);
    EXPECT_NE(access(expected.c_str(), F_OK), 0) << "removed by the last close";
  }
}

// Another user's file at the block's name in /dev/shm: with a private runtime
// folder the block is not there, so the file takes nothing from us; without
// one the block is refused, and the problem says where and whose.
TEST_F(SharedMemoryTest, ANamePlantedInDevShmByAnotherUserMattersOnlyWithoutARuntimeFolder) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to plant another user's file";
  const std::string planted = "/dev/shm" + SharedMemoryObjectName(name_.c_str());
  {
    const int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    ASSERT_EQ(fchown(fd, 4242, 4242), 0);
    close(fd);
  }
  struct Case {
    mode_t runtime_mode;
    bool made;
  };
  for (const Case c : {Case{0700, true}, Case{0755, false}}) {
    SCOPED_TRACE(c.runtime_mode);
    const testing::TemporaryFolder runtime;
    ASSERT_EQ(chmod(runtime.path().c_str(), c.runtime_mode), 0);
    const testing::ScopedEnvironment variable{"XDG_RUNTIME_DIR", runtime.path()};
    SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
    EXPECT_EQ(handle != nullptr, c.made);
    if (handle != nullptr) {
      EXPECT_EQ(access((runtime.path() + SharedMemoryObjectName(name_.c_str())).c_str(), F_OK), 0);
      CloseSharedMemory(handle);
    } else {
      EXPECT_EQ(OpenSharedMemory(name_.c_str(), kSize), nullptr);
      EXPECT_EQ(WideToUtf8(SharedMemoryProblem(name_.c_str(), kSize)),
                planted + " belongs to another user (uid 4242)");
    }
  }
  struct stat status {};
  EXPECT_EQ(stat(planted.c_str(), &status), 0) << "another user's file is not ours to remove";
  EXPECT_EQ(status.st_uid, 4242u);
  unlink(planted.c_str());
}

TEST(SharedMemoryNameTest, NamesThatWouldLeaveTheFolderAreRefused) {
  for (const wchar_t* name : {L"Local\\", L"Local\\a/b", L"Local\\..", L"Local\\a\\b",
                              L"Local\\caf\u00e9", L"Local\\a b"}) {
    EXPECT_EQ(CreateSharedMemory(name, kSize), nullptr)
        << ::testing::PrintToString(std::wstring(name));
  }
}

TEST_F(SharedMemoryTest, SimultaneousCreatorsShareOneBlock) {
  constexpr int kOpeners = 8;
  std::barrier start(kOpeners);
  std::barrier written(kOpeners);
  std::vector<int> seen(kOpeners);
  std::vector<std::thread> threads;
  for (int i = 0; i < kOpeners; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      SharedMemoryHandle handle = CreateSharedMemory(name_.c_str(), kSize);
      auto* view = handle ? static_cast<std::uint8_t*>(MapSharedMemory(handle, kSize)) : nullptr;
      if (view != nullptr) view[i] = 1;
      written.arrive_and_wait();
      if (view != nullptr) {
        for (int k = 0; k < kOpeners; ++k) seen[static_cast<std::size_t>(i)] += view[k];
        UnmapSharedMemory(view, kSize);
      }
      written.arrive_and_wait();
      if (handle != nullptr) CloseSharedMemory(handle);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kOpeners; ++i)
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], kOpeners) << "opener " << i;
  EXPECT_NE(access(Path().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zarn::platform
