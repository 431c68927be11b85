// Blocks the camera service sees, through the Windows backend: where they are
// made, who may use them, and what the process token looks like afterwards.
// Mapping's size check is here too: it guards these blocks and the session's.
#include "platform/windows/service_shared_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/unique_name.h"
#include "tests/windows/global_objects.h"

namespace zarn::platform {
namespace {

// 12293 bytes, which a mapping rounds up to four pages, 16384 bytes; the mapping cases at the end
// build on that.
constexpr std::uint32_t kSize = 3 * 4096 + 5;  // not a whole number of pages

// Drops the six characters of "Local\" unchecked, so the name must begin with them. The global
// name is built here without the code under test, so a wrong translation there shows up as a block
// that is not found.
std::wstring GlobalOf(const std::wstring& local_name) {
  return L"Global\\" + local_name.substr(std::wstring(L"Local\\").size());
}

// Whether the named privilege is enabled in the process token.
bool PrivilegeEnabled(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  LUID luid{};
  BYTE buffer[2048];
  DWORD size = 0;
  // Stays false when the token does not list the privilege, or when its list cannot be read or
  // does not fit the buffer.
  bool enabled = false;
  if (LookupPrivilegeValueW(nullptr, name, &luid) &&
      GetTokenInformation(token, TokenPrivileges, buffer, sizeof(buffer), &size)) {
    const auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
      // A LUID has no comparison of its own, so both halves are compared.
      if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
        enabled = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
      }
    }
  }
  CloseHandle(token);
  return enabled;
}

// Enables the privilege with SE_PRIVILEGE_ENABLED and disables it with 0, which leaves it in the
// token to be enabled again. False when the token does not hold it.
bool SetPrivilege(const wchar_t* name, DWORD attributes) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  change.Privileges[0].Attributes = attributes;
  // AdjustTokenPrivileges succeeds even when the token lacks the privilege and tells so only
  // through the last error, which is therefore read at once, before CloseHandle can change it.
  const bool set = LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid) &&
                   AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr) &&
                   GetLastError() == ERROR_SUCCESS;
  CloseHandle(token);
  return set;
}

TEST(WindowsServiceSharedMemory, CreateMakesTheGlobalBlockWithExactlyTheServiceGrants) {
  const std::wstring name = testing::UniqueBlockName();
  SharedMemoryHandle block = CreateServiceSharedMemory(name.c_str(), kSize);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "made, not found";

  bool is_protected = false;
  const std::vector<testing::Grant> expected = testing::ServiceGrants();
  ASSERT_FALSE(expected.back().sid.empty());
  EXPECT_EQ(testing::Grants(block.value(), &is_protected), expected);
  EXPECT_TRUE(is_protected);

  // In the global namespace, not the session's.
  HANDLE global = OpenFileMappingW(FILE_MAP_READ, FALSE, GlobalOf(name).c_str());
  EXPECT_NE(global, nullptr);
  if (global != nullptr) CloseHandle(global);
  // OpenSharedMemory looks the "Local\" name up as it stands, so it would find a block made in the
  // session by mistake.
  EXPECT_EQ(OpenSharedMemory(name.c_str(), kSize), nullptr);
  CloseSharedMemory(block);
}

TEST(WindowsServiceSharedMemory, OpenFindsOnlyAnExistingGlobalBlockAndSharesItsBytes) {
  const std::wstring name = testing::UniqueBlockName();
  EXPECT_EQ(OpenServiceSharedMemory(name.c_str(), kSize), nullptr);
  // Open never creates: there is still nothing there.
  HANDLE global = OpenFileMappingW(FILE_MAP_READ, FALSE, GlobalOf(name).c_str());
  EXPECT_EQ(global, nullptr);
  if (global != nullptr) CloseHandle(global);

  // A session block of the same name is not the service's.
  SharedMemoryHandle session = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(session, nullptr);
  // Only the global name is looked up, so the session block, though it exists and is this user's,
  // does not count.
  EXPECT_EQ(OpenServiceSharedMemory(name.c_str(), kSize), nullptr);

  SharedMemoryHandle creator = CreateServiceSharedMemory(name.c_str(), kSize);
  ASSERT_NE(creator, nullptr);
  SharedMemoryHandle opener = OpenServiceSharedMemory(name.c_str(), kSize);
  ASSERT_NE(opener, nullptr);
  // A second creation opens the block that is there: OpenOrCreateUserMapping tries opening before
  // it creates.
  SharedMemoryHandle again = CreateServiceSharedMemory(name.c_str(), kSize);
  ASSERT_NE(again, nullptr);
  auto* first = static_cast<std::uint8_t*>(MapSharedMemory(creator, kSize));
  auto* second = static_cast<std::uint8_t*>(MapSharedMemory(opener, kSize));
  auto* third = static_cast<std::uint8_t*>(MapSharedMemory(again, kSize));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  // The last byte, at offset 12292, is still zero: new blocks come zero-filled to their end.
  EXPECT_EQ(first[kSize - 1], 0);
  // One byte is written through each of two views and both are read through the third, which shows
  // that all three handles lead to the same block.
  first[0] = 0x5A;
  second[kSize - 1] = 0xA5;
  EXPECT_EQ(third[0], 0x5A);
  EXPECT_EQ(third[kSize - 1], 0xA5);

  UnmapSharedMemory(third, kSize);
  UnmapSharedMemory(second, kSize);
  UnmapSharedMemory(first, kSize);
  CloseSharedMemory(again);
  CloseSharedMemory(opener);
  CloseSharedMemory(creator);
  CloseSharedMemory(session);
}

TEST(WindowsServiceSharedMemory, AGlobalBlockThatDeniesThisUserIsNeitherOpenedNorCreated) {
  const std::wstring name = testing::UniqueBlockName();
  PSECURITY_DESCRIPTOR system_only = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &system_only, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), system_only, FALSE};
  // Made directly, without the help of ScopedPrivilege, so outside session 0 the test process must
  // already have SeCreateGlobalPrivilege enabled. The handle is kept open to hold the name during
  // both calls.
  HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kSize,
                                       GlobalOf(name).c_str());
  LocalFree(system_only);
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(OpenServiceSharedMemory(name.c_str(), kSize), nullptr);
  // Opening is refused, creating under the taken name is refused as well, and the request to the
  // channel service that follows must not yield a block either.
  EXPECT_EQ(CreateServiceSharedMemory(name.c_str(), kSize), nullptr);
  CloseHandle(squatter);
}

TEST(WindowsServiceSharedMemory, OnlySessionNamesHaveAGlobalCounterpart) {
  // No prefix, the wrong prefix, the prefix with nothing after it, and nothing at all: GlobalName
  // gives an empty string for each, and both calls return null before they ask Windows or the
  // channel service for anything.
  for (const wchar_t* name : {L"ZarnTest.NoPrefix", L"Global\\ZarnTest.Global", L"Local\\", L""}) {
    const std::string label = ::testing::PrintToString(std::wstring(name));
    EXPECT_EQ(CreateServiceSharedMemory(name, kSize), nullptr) << label;
    EXPECT_EQ(OpenServiceSharedMemory(name, kSize), nullptr) << label;
  }
}

TEST(WindowsServiceSharedMemory, CreationLeavesThePrivilegeAsItFoundIt) {
  constexpr wchar_t kPrivilege[] = L"SeCreateGlobalPrivilege";
  const bool was_enabled = PrivilegeEnabled(kPrivilege);
  // Disabled first, so that a privilege found enabled afterwards can only have been left on by the
  // creation. If this fails nothing was changed, and leaving the test here needs no restoring.
  ASSERT_TRUE(SetPrivilege(kPrivilege, 0)) << "the test process holds the privilege";
  SharedMemoryHandle block = CreateServiceSharedMemory(testing::UniqueBlockName().c_str(), kSize);
  // EXPECT, not ASSERT: the test has to reach its last line, which restores the privilege for the
  // tests that run after it in this process.
  EXPECT_NE(block, nullptr);
  EXPECT_FALSE(PrivilegeEnabled(kPrivilege));
  if (block != nullptr) CloseSharedMemory(block);
  SetPrivilege(kPrivilege, was_enabled ? SE_PRIVILEGE_ENABLED : 0);
}

TEST(WindowsServiceSharedMemory, TheServiceNameIsTheGlobalOne) {
  // Only the text is translated; no block of that name has to exist.
  EXPECT_EQ(ServiceSharedMemoryName(L"Local\\ZarnTest.Name"), L"Global\\ZarnTest.Name");
}

struct MapCase {
  const char* label;
  std::uint32_t block_size;
  // What the caller asks MapSharedMemory for, which may differ from the size the block was made
  // with.
  std::uint32_t expected_size;
  bool maps;
};

TEST(WindowsSharedMemoryMapping, AViewShorterThanTheExpectedBlockIsRefused) {
  // MapSharedMemory compares the expected size with the view's region, which is counted in whole
  // pages. A block of 12293 bytes has a region of 16384, so 16384 maps and 16385 does not; a block
  // of 4096 already refuses 4097. A larger block than expected is accepted.
  constexpr MapCase kCases[] = {
      {"4 KiB block, channel-sized expectation", 4096, 49766528, false},
      {"one byte past the page", 4096, 4097, false},
      {"exactly one page", 4096, 4096, true},
      {"rounded up to whole pages", kSize, 4 * 4096, true},
      {"one byte past the rounded pages", kSize, 4 * 4096 + 1, false},
      {"expectation smaller than the block", 3 * 4096, 100, true},
  };
  for (const MapCase& c : kCases) {
    const std::wstring name = testing::UniqueBlockName();
    SharedMemoryHandle block = CreateSharedMemory(name.c_str(), c.block_size);
    ASSERT_NE(block, nullptr) << c.label;
    void* view = MapSharedMemory(block, c.expected_size);
    EXPECT_EQ(view != nullptr, c.maps) << c.label;
    // A refused view was already unmapped by MapSharedMemory, so only a returned one is unmapped
    // here.
    if (view != nullptr) UnmapSharedMemory(view, c.expected_size);
    CloseSharedMemory(block);
  }
}

}  // namespace
}  // namespace zarn::platform
