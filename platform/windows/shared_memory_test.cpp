// Named shared memory through the Windows backend, on the system's (or Wine's)
// own file mappings.
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
}  // namespace zarn::platform
