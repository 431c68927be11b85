// zarn-channel-service under Wine, as a console program ("--console")
// serving a block of its own name: a host's request over the pipe, who the block is made for
// (the user at the other end of the connection), its descriptor read back,
// the block held while the host's end is open and gone once it closes, and
// what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wide_text.h"
#include "platform/windows/channel_broker.h"
#include "protocol/channel_layout.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/unique_name.h"
#include "tests/windows/global_objects.h"
#include "tests/windows/host_process.h"

namespace zarn::testing {
namespace {

constexpr std::uint32_t kSize = 64 * 1024;
// Names the block a run of this program asks for and holds until it is
// ended (ChannelServiceClient).
constexpr char kClientVariable[] = "ZARN_CHANNEL_SERVICE_CLIENT";
constexpr ACCESS_MASK kReadWrite = FILE_MAP_READ | FILE_MAP_WRITE;

std::wstring GlobalOf(const std::wstring& local_name) {
  return L"Global\\" + local_name.substr(std::wstring(L"Local\\").size());
}

// Waits until `done` holds, a minute at most (only a broken run waits that
// long); whether it came to hold.
template <typename Done>
bool WaitFor(Done done) {
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    Sleep(5);
  }
  return true;
}

// Whether the block's global counterpart exists.
bool GlobalExists(const std::wstring& local_name) {
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, GlobalOf(local_name).c_str());
  const bool exists = block != nullptr || GetLastError() != ERROR_FILE_NOT_FOUND;
  if (block != nullptr) CloseHandle(block);
  return exists;
}

// Asks for the block `name`, then checks it is this user's alone, with the
// medium label, and that it goes when the asker lets go.
void ExpectMadeForThisUserWhileAsked(const std::wstring& name, std::uint32_t size) {
  platform::SharedMemoryHandle block = platform::RequestServiceSharedMemory(name.c_str(), size);
  ASSERT_NE(block, nullptr);
  HANDLE described = OpenFileMappingW(READ_CONTROL, FALSE, GlobalOf(name).c_str());
  ASSERT_NE(described, nullptr) << GetLastError();
  bool is_protected = false;
  EXPECT_EQ(Grants(described, &is_protected), UserOnlyGrants(kReadWrite));
  EXPECT_TRUE(is_protected);
  EXPECT_EQ(Labels(described), std::vector{MediumNoWriteUp()});
  CloseHandle(described);
  platform::CloseSharedMemory(block);
  EXPECT_TRUE(WaitFor([&] { return !GlobalExists(name); })) << "still there after the host went";
}

// The service, serving the block `name_` while the test runs.
class ChannelServiceUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ProgramPath(L"ZARN_CHANNEL_SERVICE_PROGRAM").empty());
    ASSERT_TRUE(service_.started());
    const std::wstring pipe = platform::BrokerPipeName(name_.c_str());
    ASSERT_TRUE(WaitFor([&] { return WaitNamedPipeW(pipe.c_str(), 0) || !service_.Running(); }));
    ASSERT_TRUE(service_.Running()) << service_.ErrorOutput();
  }
  void TearDown() override { service_.Kill(); }

  // Whether anything is under the block's global name.
  bool BlockExists() const { return GlobalExists(name_); }

  const std::wstring name_ = UniqueBlockName();
  HostProcess service_{{L"--console", L"yes", L"--name", name_},
                       ProgramPath(L"ZARN_CHANNEL_SERVICE_PROGRAM")};
};

TEST_F(ChannelServiceUnderWine, MakesTheBlockForTheUserWhoAsksAndHoldsItWhileAsked) {
  EXPECT_FALSE(BlockExists()) << "made before anyone asked";
  // Made for the user at the other end of the pipe, this process's, alone.
  ExpectMadeForThisUserWhileAsked(name_, kSize);

  platform::SharedMemoryHandle first = platform::RequestServiceSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(first, nullptr);
  // A second host of the same user shares it, and its bytes.
  platform::SharedMemoryHandle second = platform::RequestServiceSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(second, nullptr);
  auto* one = static_cast<std::uint8_t*>(platform::MapSharedMemory(first, kSize));
  auto* two = static_cast<std::uint8_t*>(platform::MapSharedMemory(second, kSize));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one[kSize - 1], 0) << "not zero-filled";
  one[kSize - 1] = 0x5A;
  EXPECT_EQ(two[kSize - 1], 0x5A);
  platform::UnmapSharedMemory(two, kSize);
  platform::UnmapSharedMemory(one, kSize);

  // Held while either host holds it: the service lets go with the last.
  platform::CloseSharedMemory(first);
  Sleep(200);
  EXPECT_TRUE(BlockExists()) << "let go of while a host still asks";
  platform::CloseSharedMemory(second);
  EXPECT_TRUE(WaitFor([&] { return !BlockExists(); })) << "still there after the hosts went";

  // And made afresh for the next one.
  platform::SharedMemoryHandle next = platform::RequestServiceSharedMemory(name_.c_str(), kSize);
  ASSERT_NE(next, nullptr);
  auto* view = static_cast<std::uint8_t*>(platform::MapSharedMemory(next, kSize));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[kSize - 1], 0) << "the old block came back";
  platform::UnmapSharedMemory(view, kSize);
  platform::CloseSharedMemory(next);
}

// This very program, as a host that asks for the block and is killed.
std::wstring ThisProgram() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

TEST_F(ChannelServiceUnderWine, TheBlockGoesWhenTheHostThatAskedIsKilled) {
  const ScopedEnvironment client(kClientVariable, platform::WideToUtf8(name_));
  HostProcess asker({L"--gtest_filter=ChannelServiceClient.*"}, ThisProgram());
  ASSERT_TRUE(asker.started());
  ASSERT_TRUE(WaitFor([&] { return BlockExists() || !asker.Running(); }));
  ASSERT_TRUE(asker.Running()) << asker.ErrorOutput();
  Sleep(200);
  EXPECT_TRUE(BlockExists()) << "let go of while the host lives";
  asker.Kill();
  EXPECT_TRUE(WaitFor([&] { return !BlockExists(); })) << "still there after the host died";
}

// A block under the name that the service did not make has a descriptor
// nobody asked it for: it is never handed out, and left as it is.
TEST_F(ChannelServiceUnderWine, RefusesABlockItDidNotMake) {
  for (const wchar_t* sddl : {static_cast<const wchar_t*>(nullptr), L"D:P(A;;GA;;;WD)"}) {
    PlacedBlock squatter(GlobalOf(name_), kSize, sddl);
    ASSERT_TRUE(squatter.made());
    EXPECT_EQ(platform::RequestServiceSharedMemory(name_.c_str(), kSize), nullptr);
    EXPECT_EQ(squatter.view()[0], 0);
  }
}

// Something under the service's pipe name that never answers: the host
// gives up rather than hang, and has no block.
TEST(ChannelServiceAbsent, ASilentPipeUnderTheNameIsNoService) {
  const std::wstring name = UniqueBlockName();
  HANDLE silent = CreateNamedPipeW(platform::BrokerPipeName(name.c_str()).c_str(),
                                   PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 16, 16, 0, nullptr);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::RequestServiceSharedMemory(name.c_str(), kSize), nullptr);
  EXPECT_FALSE(GlobalExists(name));
  CloseHandle(silent);
}

TEST(ChannelServiceAbsent, NoServiceNoBlock) {
  const std::wstring name = UniqueBlockName();
  EXPECT_EQ(platform::RequestServiceSharedMemory(name.c_str(), kSize), nullptr);
  HANDLE block = OpenFileMappingW(FILE_MAP_READ, FALSE, GlobalOf(name).c_str());
  EXPECT_EQ(block, nullptr);
  if (block != nullptr) CloseHandle(block);
  // Names without a place where the camera service looks have no pipe.
  EXPECT_EQ(platform::BrokerPipeName(L"ZarnTest.NoPrefix"), L"");
  EXPECT_EQ(platform::BrokerPipeName(L"Local\\ZarnTest.Name"), L"\\\\.\\pipe\\ZarnTest.Name");
}

// The host that TheBlockGoesWhenTheHostThatAskedIsKilled starts and kills:
// asks for the block and holds it until it is ended.
TEST(ChannelServiceClient, AsksAndHoldsTheBlockUntilEnded) {
  wchar_t name[MAX_PATH];
  const DWORD length =
      GetEnvironmentVariableW(platform::Utf8ToWide(kClientVariable).c_str(), name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) GTEST_SKIP() << "run only as another test's host";
  const platform::SharedMemoryHandle block = platform::RequestServiceSharedMemory(name, kSize);
  ASSERT_NE(block, nullptr);
  Sleep(INFINITE);
}

// The service the installer started, asked for the channel itself; run by
// the installer's tests, which set ZARN_INSTALLED_CHANNEL_SERVICE.
TEST(InstalledChannelService, MakesTheChannelForThisUserWhileAsked) {
  if (GetEnvironmentVariableW(L"ZARN_INSTALLED_CHANNEL_SERVICE", nullptr, 0) == 0) {
    GTEST_SKIP() << "no installed channel service to ask";
  }
  ExpectMadeForThisUserWhileAsked(kChannelName, kChannelSize);
}

}  // namespace
}  // namespace zarn::testing
