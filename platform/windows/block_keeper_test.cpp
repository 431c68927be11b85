// The channel service's keeper of its block, with users no Wine process can
// be: made for the first who asks and that user's alone, shared with that
// user's later requests, refused to everyone else while held, made afresh
// for the next user once let go of, and never taken over from someone else.
#include "platform/windows/block_keeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/unique_name.h"
#include "tests/windows/global_objects.h"

namespace zarn::platform {
namespace {

constexpr std::uint32_t kSize = 4096;
constexpr wchar_t kUserA[] = L"S-1-5-21-1111-2222-3333-1001";
constexpr wchar_t kUserB[] = L"S-1-5-21-1111-2222-3333-1002";

std::wstring GlobalOf(const std::wstring& local_name) {
  return L"Global\\" + local_name.substr(std::wstring(L"Local\\").size());
}

// The SID of the last grant of the block's DACL (the user's, after SYSTEM
// and LOCAL SERVICE); empty when there is no block.
std::wstring BlockUser(const std::wstring& global_name) {
  HANDLE block = OpenFileMappingW(READ_CONTROL, FALSE, global_name.c_str());
  if (block == nullptr) return {};
  bool is_protected = false;
  const std::vector<testing::Grant> grants = testing::Grants(block, &is_protected);
  CloseHandle(block);
  return grants.size() == 3 && is_protected ? grants[2].sid : L"(not user-only)";
}

TEST(WindowsBlockKeeper, OneUserAtATimeEachAlone) {
  const std::wstring global = GlobalOf(testing::UniqueBlockName());
  BlockKeeper keeper(global, kSize);
  ASSERT_TRUE(keeper.Take(kUserA));
  EXPECT_EQ(BlockUser(global), kUserA);
  ASSERT_TRUE(keeper.Take(kUserA)) << "a second request of the same user";
  EXPECT_FALSE(keeper.Take(kUserB)) << "another user while held";
  keeper.Give();
  EXPECT_FALSE(keeper.Take(kUserB)) << "another user while the first still holds it";
  EXPECT_EQ(BlockUser(global), kUserA);
  keeper.Give();
  EXPECT_EQ(BlockUser(global), L"") << "still there after the last holder";
  ASSERT_TRUE(keeper.Take(kUserB));
  EXPECT_EQ(BlockUser(global), kUserB);
  keeper.Give();
}

TEST(WindowsBlockKeeper, NeverTakesOverABlockItDidNotMake) {
  const std::wstring global = GlobalOf(testing::UniqueBlockName());
  for (const wchar_t* sddl : {static_cast<const wchar_t*>(nullptr), L"D:P(A;;GA;;;WD)"}) {
    testing::PlacedBlock squatter(global, kSize, sddl);
    ASSERT_TRUE(squatter.made());
    BlockKeeper keeper(global, kSize);
    EXPECT_FALSE(keeper.Take(kUserA));
  }
}

TEST(WindowsBlockKeeper, RefusesWhatIsNoUser) {
  BlockKeeper keeper(GlobalOf(testing::UniqueBlockName()), kSize);
  for (const wchar_t* user : {L"", L"nobody"}) {
    EXPECT_FALSE(keeper.Take(user)) << ::testing::PrintToString(std::wstring(user));
  }
}

}  // namespace
}  // namespace zarn::platform
