// Named shared memory through the Windows backend, on the system's (or Wine's)
// own file mappings.
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/platform.h"

#include "tests/support/unique_name.h"

namespace zarn::platform {
namespace {

constexpr std::uint32_t kSize = 3 * 4096 + 5;  // not a whole number of pages

TEST(WindowsSharedMemory, OpenFindsNothingBeforeCreate) {
  EXPECT_EQ(OpenSharedMemory(testing::UniqueBlockName().c_str(), kSize), nullptr);
}

TEST(WindowsSharedMemory, CreatedBlockIsZeroFilledAndSharedBetweenHandles) {
  const std::wstring name = testing::UniqueBlockName();
  SharedMemoryHandle creator = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(creator, nullptr);
  auto* first = static_cast<std::uint8_t*>(MapSharedMemory(creator, kSize));
  ASSERT_NE(first, nullptr);
  for (std::uint32_t offset : {0u, 1u, 4095u, 4096u, kSize / 2, kSize - 1}) {
    EXPECT_EQ(first[offset], 0) << "offset " << offset;
  }

  SharedMemoryHandle opener = OpenSharedMemory(name.c_str(), kSize);
  ASSERT_NE(opener, nullptr);
  auto* second = static_cast<std::uint8_t*>(MapSharedMemory(opener, kSize));
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  first[0] = 0x11;
  first[kSize - 1] = 0x22;
  second[4096] = 0x33;
  EXPECT_EQ(second[0], 0x11);
  EXPECT_EQ(second[kSize - 1], 0x22);
  EXPECT_EQ(first[4096], 0x33);

  UnmapSharedMemory(second, kSize);
  CloseSharedMemory(opener);
  UnmapSharedMemory(first, kSize);
  CloseSharedMemory(creator);
}

TEST(WindowsSharedMemory, CreateOpensAnExistingBlockWithItsContents) {
  const std::wstring name = testing::UniqueBlockName();
  SharedMemoryHandle creator = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(creator, nullptr);
  auto* first = static_cast<std::uint8_t*>(MapSharedMemory(creator, kSize));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xA5, kSize);

  SharedMemoryHandle again = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(again, nullptr);
  auto* second = static_cast<std::uint8_t*>(MapSharedMemory(again, kSize));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[0], 0xA5);
  EXPECT_EQ(second[kSize - 1], 0xA5);

  UnmapSharedMemory(second, kSize);
  CloseSharedMemory(again);
  UnmapSharedMemory(first, kSize);
  CloseSharedMemory(creator);
}

TEST(WindowsSharedMemory, BlockGoesWithItsLastHandleAndView) {
  const std::wstring name = testing::UniqueBlockName();
  SharedMemoryHandle creator = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(creator, nullptr);
  auto* view = static_cast<std::uint8_t*>(MapSharedMemory(creator, kSize));
  ASSERT_NE(view, nullptr);
  view[7] = 0x77;
  UnmapSharedMemory(view, kSize);
  CloseSharedMemory(creator);

  EXPECT_EQ(OpenSharedMemory(name.c_str(), kSize), nullptr);
  SharedMemoryHandle fresh = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(fresh, nullptr);
  view = static_cast<std::uint8_t*>(MapSharedMemory(fresh, kSize));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[7], 0);
  UnmapSharedMemory(view, kSize);
  CloseSharedMemory(fresh);
}

// The claim is held from the claim until the block's handle is closed,
// whichever thread asks: a second handle, even in this process and on
// another thread, is refused and told this process's ID; once the first
// handle is closed the claim is free, though the process goes on.
TEST(WindowsSharedMemory, TheClaimLastsUntilItsHandleIsClosed) {
  const std::wstring name = testing::UniqueBlockName();
  SharedMemoryHandle first = CreateSharedMemory(name.c_str(), kSize);
  ASSERT_NE(first, nullptr);
  SharedMemoryHandle keeper = OpenSharedMemory(name.c_str(), kSize);  // outlives the claims
  ASSERT_NE(keeper, nullptr);
  int holder = -1;
  ASSERT_TRUE(ClaimSoleWriter(first, name.c_str(), &holder));
  EXPECT_EQ(holder, 0);
  const auto claim_on_another_thread = [&name, &holder] {
    bool claimed = false;
    std::thread([&] {
      SharedMemoryHandle own = OpenSharedMemory(name.c_str(), kSize);
      claimed = own && ClaimSoleWriter(own, name.c_str(), &holder);
      if (own) CloseSharedMemory(own);
    }).join();
    return claimed;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(ClaimSoleWriter(keeper, name.c_str(), &holder)) << attempt;
    EXPECT_EQ(holder, static_cast<int>(GetCurrentProcessId())) << attempt;
    EXPECT_FALSE(claim_on_another_thread()) << attempt;
    EXPECT_EQ(holder, static_cast<int>(GetCurrentProcessId())) << attempt;
  }
  CloseSharedMemory(first);
  EXPECT_TRUE(claim_on_another_thread()) << "let go of with the handle";
  // And let go of again with the other thread's handle.
  EXPECT_TRUE(ClaimSoleWriter(keeper, name.c_str(), &holder));
  CloseSharedMemory(keeper);
}

}  // namespace
}  // namespace zarn::platform
