// The channel locator's Windows backend: the global block the camera service
// sees from session 0 first, then the session's, by what the channel is
// opened for; and where each place's block is opened or made.
#include "platform/channel_locator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/unique_name.h"

namespace zarn::platform {
namespace {

struct LocateCase {
  const char* label;
  ChannelUse use;
  const wchar_t* name;
  std::vector<ChannelPlace> places;
};

TEST(WindowsChannelLocator, TheGlobalBlockComesFirstAndOnlyTheProducerMakesIt) {
  const ChannelPlace global_look{L"Global\\Zarn.Test", true, /*create=*/false,
                                 /*keep_unmapped=*/false};
  const ChannelPlace global_made{L"Global\\Zarn.Test", true, /*create=*/true,
                                 /*keep_unmapped=*/true};
  const ChannelPlace session_look{L"Local\\Zarn.Test", false, /*create=*/false, true};
  const ChannelPlace session_made{L"Local\\Zarn.Test", false, /*create=*/true, true};
  const LocateCase cases[] = {
      {"camera", ChannelUse::kCamera, L"Local\\Zarn.Test", {global_look, session_made}},
      {"observer", ChannelUse::kObserver, L"Local\\Zarn.Test", {global_look, session_look}},
      {"producer", ChannelUse::kProducer, L"Local\\Zarn.Test", {global_made, session_made}},
      {"moving producer", ChannelUse::kProducerMoving, L"Local\\Zarn.Test", {global_look}},
      // Only a session name has a global counterpart.
      {"camera, no prefix",
       ChannelUse::kCamera,
       L"Zarn.Test",
       {{L"Zarn.Test", false, /*create=*/true, true}}},
      {"producer, global name",
       ChannelUse::kProducer,
       L"Global\\Zarn.Test",
       {{L"Global\\Zarn.Test", false, /*create=*/true, true}}},
      {"moving producer, no prefix", ChannelUse::kProducerMoving, L"Zarn.Test", {}},
  };
  for (const LocateCase& c : cases) {
    EXPECT_EQ(LocateChannel(c.use, c.name), c.places) << c.label;
  }
}

TEST(WindowsChannelLocator, EachPlaceOpensItsOwnNamespaceAndOnlyAProducerMakesTheGlobalBlock) {
  constexpr std::uint32_t kSize = 4096;
  const std::wstring name = testing::UniqueBlockName();
  const std::vector<ChannelPlace> camera = LocateChannel(ChannelUse::kCamera, name.c_str());
  const std::vector<ChannelPlace> producer = LocateChannel(ChannelUse::kProducer, name.c_str());
  ASSERT_EQ(camera.size(), 2u);
  ASSERT_EQ(producer.size(), 2u);
  EXPECT_EQ(OpenChannelPlace(camera[0], name.c_str(), kSize), nullptr);

  const SharedMemoryHandle global = OpenChannelPlace(producer[0], name.c_str(), kSize);
  ASSERT_NE(global, nullptr);
  const SharedMemoryHandle found = OpenChannelPlace(camera[0], name.c_str(), kSize);
  EXPECT_NE(found, nullptr);
  // The global block is not the session's: that one is made on its own.
  HANDLE session_before = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_EQ(session_before, nullptr);
  if (session_before != nullptr) CloseHandle(session_before);
  const SharedMemoryHandle session = OpenChannelPlace(camera[1], name.c_str(), kSize);
  EXPECT_NE(session, nullptr);
  for (const SharedMemoryHandle block : {session, found, global}) {
    if (block) CloseSharedMemory(block);
  }
}

}  // namespace
}  // namespace zarn::platform
