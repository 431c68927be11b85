// The channel locator's POSIX backend: one place for every use, the block
// under its own name, which the camera service sees.
#include "platform/channel_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/unique_name.h"

namespace zarn::platform {
namespace {

struct LocateCase {
  const char* label;
  ChannelUse use;
  std::vector<ChannelPlace> places;
};

TEST(PosixChannelLocator, EveryUseHasTheOneBlockUnderItsOwnName) {
  const LocateCase cases[] = {
      {"camera", ChannelUse::kCamera, {{L"Zarn.Test", true, /*create=*/true, true}}},
      {"observer", ChannelUse::kObserver, {{L"Zarn.Test", true, /*create=*/false, true}}},
      {"producer", ChannelUse::kProducer, {{L"Zarn.Test", true, /*create=*/true, true}}},
      // Already where the camera service sees it: nowhere further to move.
      {"moving producer", ChannelUse::kProducerMoving, {}},
  };
  for (const LocateCase& c : cases) {
    EXPECT_EQ(LocateChannel(c.use, L"Zarn.Test"), c.places) << c.label;
  }
}

TEST(PosixChannelLocator, APlaceThatMayNotCreateOpensOnlyAnExistingBlock) {
  constexpr std::uint32_t kSize = 4096;
  const std::wstring name = testing::UniqueBlockName();
  const ChannelPlace look{name, true, /*create=*/false, true};
  EXPECT_EQ(OpenChannelPlace(look, name.c_str(), kSize), nullptr);
  const SharedMemoryHandle made =
      OpenChannelPlace({name, true, /*create=*/true, true}, name.c_str(), kSize);
  ASSERT_NE(made, nullptr);
  const SharedMemoryHandle found = OpenChannelPlace(look, name.c_str(), kSize);
  EXPECT_NE(found, nullptr);
  if (found) CloseSharedMemory(found);
  CloseSharedMemory(made);
}

}  // namespace
}  // namespace zarn::platform
