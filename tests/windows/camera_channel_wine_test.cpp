// Where the camera library finds the channel under Wine: an existing block in
// the global namespace first (where the camera service's processes look);
// with nothing there, or a block there that it cannot use, the session's
// block as before; it never makes one in the global namespace. A block too
// small to be the channel is no channel under either name.
//
// The test plays the host through its own mappings, written by the layout
// alone, so that a library that read the wrong block would show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "camera/testing/camera_fixture.h"
#include "platform/platform.h"
#include "protocol/channel_layout.h"
#include "tests/windows/global_objects.h"

namespace zarn {
namespace {

using testing::Exists;
using testing::GlobalChannelName;
using testing::NextSample;
using testing::PlacedBlock;
using testing::SampleBytes;
using testing::StartSource;

constexpr std::uint32_t kShort = 4096;
constexpr UINT32 kWidth = 320;
constexpr UINT32 kHeight = 240;
constexpr std::uint32_t kFrame = Nv12FrameSize(kWidth, kHeight);

// Whether a block of that name exists.
// Writes what a host writes into the block at `view`: the header with the
// mode, and one published frame whose byte i is (seed + i) mod 256.
void HostOneFrame(std::uint8_t* view, BYTE seed) {
  auto& header = *reinterpret_cast<ChannelHeader*>(view);
  header.magic = kChannelMagic;
  header.version = kChannelVersion;
  header.slot_capacity = kSlotCapacity;
  header.slot_count = kSlotCount;
  header.width = kWidth;
  header.height = kHeight;
  header.fps = 30;
  auto& slot = *reinterpret_cast<FrameSlot*>(view + sizeof(ChannelHeader));
  for (std::uint32_t i = 0; i < kFrame; ++i) slot.payload[i] = static_cast<BYTE>(seed + i);
  slot.size = kFrame;
  slot.ready = 1;
  header.write_count = 1;
  header.producer_active = 1;
}

class CameraChannelUnderWine : public ::testing::Test {
 protected:
  CameraChannelUnderWine() { EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  ~CameraChannelUnderWine() override { MFShutdown(); }

  void SetUp() override {
    ASSERT_FALSE(Exists(GlobalChannelName())) << "another process holds the global channel";
    ASSERT_FALSE(Exists(kChannelName)) << "another process holds the session's channel";
  }

  // One sample from a newly created and started source; empty when Start
  // fails with `start_result`, as expected.
  std::vector<BYTE> FirstSample(HRESULT start_result = S_OK) {
    ComPtr<IMFMediaSourceEx> source;
    EXPECT_EQ(CreateMediaSource(source.Put()), S_OK);
    if (!source) return {};
    std::vector<BYTE> bytes;
    if (start_result == S_OK) {
      ComPtr<IMFMediaStream> stream = StartSource(source.Get(), nullptr);
      EXPECT_TRUE(stream);
      if (stream && SUCCEEDED(stream->RequestSample(nullptr))) {
        bytes = SampleBytes(NextSample(stream.Get()).Get());
      }
    } else {
      EXPECT_EQ(source->Start(nullptr, nullptr, nullptr), start_result);
    }
    source->Shutdown();
    return bytes;
  }
};

void ExpectFrame(const std::vector<BYTE>& bytes, BYTE seed) {
  ASSERT_EQ(bytes.size(), kFrame);
  for (std::uint32_t i = 0; i < kFrame; i += 499) {
    ASSERT_EQ(bytes[i], static_cast<BYTE>(seed + i)) << "byte " << i;
  }
}

bool AllZero(const std::uint8_t* bytes, std::uint32_t size) {
  return std::all_of(bytes, bytes + size, [](std::uint8_t byte) { return byte == 0; });
}

TEST_F(CameraChannelUnderWine, AGlobalChannelIsFoundAndItsFramesDelivered) {
  PlacedBlock global(GlobalChannelName(), kChannelSize);
  ASSERT_TRUE(global.made());
  HostOneFrame(global.view(), 7);
  ExpectFrame(FirstSample(), 7);
  EXPECT_EQ(reinterpret_cast<ChannelHeader*>(global.view())->delivered_count, 1u);
  // Opened only: nothing was made in the session's namespace.
  EXPECT_FALSE(Exists(kChannelName));
}

void ExpectBlack(const std::vector<BYTE>& bytes) {
  ASSERT_EQ(bytes.size(), Nv12FrameSize(1920, 1080));
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 1920 * 1080, 0), 1920 * 1080);
}

// The camera service makes no block: it could grant no user but its own
// account, and the channel service makes each user's. Without a global
// block the session's is used, as before there was a global name to look
// under.
TEST_F(CameraChannelUnderWine, WithoutAGlobalChannelNoneIsMadeThereAndTheSessionsIsUsed) {
  PlacedBlock local(kChannelName, kChannelSize);
  ASSERT_TRUE(local.made());
  HostOneFrame(local.view(), 9);
  ComPtr<IMFMediaSourceEx> source;
  ASSERT_EQ(CreateMediaSource(source.Put()), S_OK);
  EXPECT_FALSE(Exists(GlobalChannelName()));
  ComPtr<IMFMediaStream> stream = StartSource(source.Get(), nullptr);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->RequestSample(nullptr), S_OK);
  ExpectFrame(SampleBytes(NextSample(stream.Get()).Get()), 9);
  EXPECT_FALSE(Exists(GlobalChannelName()));
  source->Shutdown();
}

// A block under the global name that the library cannot use is neither
// used nor replaced: the session's block is, as before there was a global
// name to look under.
TEST_F(CameraChannelUnderWine, ASquattedGlobalBlockIsNoChannelAndTheSessionsIsUsed) {
  struct Case {
    const char* label;
    std::uint32_t size;
    const wchar_t* sddl;
  };
  const Case kCases[] = {
      {"too short", kShort, nullptr},
      {"another owner's, denying this user", kChannelSize, L"D:P(A;;GA;;;SY)"},
  };
  for (const Case& c : kCases) {
    PlacedBlock squatter(GlobalChannelName(), c.size, c.sddl);
    ASSERT_TRUE(squatter.made()) << c.label;
    // No host: the library makes the session's block and delivers black.
    ExpectBlack(FirstSample());
    PlacedBlock local(kChannelName, kChannelSize);
    ASSERT_TRUE(local.made()) << c.label;
    HostOneFrame(local.view(), 11);
    ExpectFrame(FirstSample(), 11);
    EXPECT_TRUE(AllZero(squatter.view(), kShort)) << c.label;
  }
}

TEST_F(CameraChannelUnderWine, AShortSessionBlockWithADeniedGlobalOneFailsStartWithoutACrash) {
  PlacedBlock denied(GlobalChannelName(), kChannelSize, L"D:P(A;;GA;;;SY)");
  PlacedBlock squatter(kChannelName, kShort);
  ASSERT_TRUE(denied.made());
  ASSERT_TRUE(squatter.made());
  EXPECT_TRUE(FirstSample(E_FAIL).empty());
  EXPECT_TRUE(AllZero(squatter.view(), kShort));
}

}  // namespace
}  // namespace zarn
