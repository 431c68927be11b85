// The channel where the camera service reads it, under Wine, with a real
// host and the real channel service: this process plays the camera service
// (it creates a source through the camera library, which makes no block) and
// the reader the camera service would be, and finds the host's frames by
// their stamps. A host that found no global block publishes in its session
// and moves once the channel service has made one for its user; one started
// when the block is there publishes there from the start.
//
// Wine lets every process create global objects and keeps the global and the
// session namespaces apart. A host that may not create global objects is
// played by holding a global block that only SYSTEM may use while the host
// starts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/media_source.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/windows/channel_broker.h"
#include "protocol/channel_layout.h"
#include "tests/support/host_messages.h"
#include "tests/support/host_refusal_cases.h"
#include "tests/windows/global_objects.h"
#include "tests/windows/host_process.h"

namespace zarn {
namespace {

using testing::Exists;
using testing::GlobalChannelName;
using testing::HeaderIn;
using testing::HostProcess;
using testing::OpenedBlock;
using testing::Packet;
using testing::PlacedBlock;
using testing::SlotIn;

constexpr wchar_t kSystemOnly[] = L"D:P(A;;GA;;;SY)";
constexpr std::uint32_t kFrameSize = Nv12FrameSize(320, 240);
constexpr ULONGLONG kPatience = 60000;  // milliseconds; only a broken run waits this long

// A frame whose bytes tell its stamp apart from every other's.
std::vector<std::uint8_t> StampedPayload(std::uint64_t stamp) {
  std::vector<std::uint8_t> bytes(kFrameSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 13 + stamp * 101) & 0xFF);
  }
  return bytes;
}

// Whether a ready slot of the block holds the frame stamped `stamp`, whole.
bool HoldsFrame(const std::uint8_t* view, std::uint64_t stamp) {
  const std::vector<std::uint8_t> payload = StampedPayload(stamp);
  for (std::uint32_t i = 0; i < kSlotCount; ++i) {
    const FrameSlot& slot = SlotIn(view, i);
    std::uint64_t slot_stamp = 0;
    std::memcpy(&slot_stamp, slot.timestamp, sizeof(slot_stamp));
    if (LoadShared(slot.ready, std::memory_order_acquire) == 1 && slot_stamp == stamp &&
        slot.size == kFrameSize && std::memcmp(slot.payload, payload.data(), kFrameSize) == 0) {
      return true;
    }
  }
  return false;
}

// Feeds the host frames stamped `first`, `first` + 1, ... until one of them
// shows up in the block at `view`; that stamp, or 0 when none did in a minute.
std::uint64_t FeedUntilSeen(HostProcess& host, const std::uint8_t* view, std::uint64_t first) {
  const ULONGLONG deadline = GetTickCount64() + kPatience;
  for (std::uint64_t stamp = first; GetTickCount64() < deadline && host.Running(); ++stamp) {
    if (!host.Write(Packet({kPacketMagic, kFrameSize, stamp}, StampedPayload(stamp)))) return 0;
    // Published or not, the host has taken the packet once its count moves;
    // this one frame is given a moment before the next is sent.
    for (int look = 0; look < 200; ++look) {
      if (HoldsFrame(view, stamp)) return stamp;
      Sleep(5);
    }
  }
  return 0;
}

// Waits until a host has written its mode into the block (the pixel format
// goes in after it); false after a minute.
bool WaitForHostMode(const ChannelHeader& header) {
  const ULONGLONG deadline = GetTickCount64() + kPatience;
  while (LoadShared(header.pixel_format, std::memory_order_acquire) != kPixelFormatNv12) {
    if (GetTickCount64() > deadline) return false;
    Sleep(5);
  }
  return true;
}

class ServiceChannelUnderWine : public ::testing::Test {
 protected:
  ServiceChannelUnderWine() { EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  ~ServiceChannelUnderWine() override { MFShutdown(); }

  void SetUp() override {
    ASSERT_FALSE(testing::HostPath().empty()) << "ZARN_HOST_PROGRAM names the host program";
    ASSERT_FALSE(Exists(GlobalChannelName())) << "another process holds the global channel";
    ASSERT_FALSE(Exists(kChannelName)) << "another process holds the session's channel";
  }

  // What the camera service does when an app opens the camera.
  static ComPtr<IMFMediaSourceEx> ServiceOpensTheCamera() {
    ComPtr<IMFMediaSourceEx> source;
    EXPECT_EQ(CreateMediaSource(source.Put()), S_OK);
    return source;
  }

  // The block the service made: what it grants, and to whom.
  static void ExpectServiceGrants(const OpenedBlock& global) {
    bool is_protected = false;
    EXPECT_EQ(testing::Grants(global.handle(), &is_protected), testing::ServiceGrants());
    EXPECT_TRUE(is_protected);
    EXPECT_EQ(testing::Labels(global.handle()), std::vector{testing::MediumNoWriteUp()});
  }
};

TEST_F(ServiceChannelUnderWine, AHostInItsSessionMovesIntoTheBlockTheChannelServiceMakes) {
  auto denied = std::make_unique<PlacedBlock>(GlobalChannelName(), kChannelSize, kSystemOnly);
  ASSERT_TRUE(denied->made());
  HostProcess host({L"--width", L"320", L"--height", L"240", L"--fps", L"15"});
  ASSERT_TRUE(host.started());
  const OpenedBlock local(kChannelName);
  ASSERT_NE(local.view(), nullptr);
  ASSERT_TRUE(WaitForHostMode(local.header()));
  // Meanwhile its frames go into its session's block.
  ASSERT_EQ(FeedUntilSeen(host, local.view(), 1), 1u);

  // The camera service opens the camera: it makes nothing.
  denied.reset();
  const ComPtr<IMFMediaSourceEx> source = ServiceOpensTheCamera();
  ASSERT_TRUE(source);
  EXPECT_FALSE(Exists(GlobalChannelName()));

  // The channel service makes the block for this user (another program of
  // the user's asked, the way a host asks) and holds it while asked.
  HostProcess channel_service({L"--console", L"yes"},
                              testing::ProgramPath(L"ZARN_CHANNEL_SERVICE_PROGRAM"));
  ASSERT_TRUE(channel_service.started());
  platform::SharedMemoryHandle asked;
  const ULONGLONG deadline = GetTickCount64() + kPatience;
  while (!(asked = platform::RequestServiceSharedMemory(kChannelName, kChannelSize)) &&
         GetTickCount64() < deadline && channel_service.Running()) {
    Sleep(5);
  }
  ASSERT_NE(asked, nullptr) << channel_service.ErrorOutput();
  const OpenedBlock global(GlobalChannelName());
  ASSERT_NE(global.view(), nullptr);
  ExpectServiceGrants(global);

  // The mode arrives first, then the frames; the session's block is let go
  // of as a host lets go when it stops.
  ASSERT_TRUE(WaitForHostMode(global.header()));
  EXPECT_EQ(global.header().width, 320u);
  EXPECT_EQ(global.header().height, 240u);
  EXPECT_EQ(global.header().fps, 15u);
  const std::uint64_t moved = FeedUntilSeen(host, global.view(), 100);
  ASSERT_NE(moved, 0u) << "no frame reached the channel service's block";
  EXPECT_EQ(LoadShared(local.header().producer_active), 0u);
  EXPECT_EQ(LoadShared(local.header().attached), 0u);
  EXPECT_FALSE(HoldsFrame(local.view(), moved));
  // From then on every frame goes there.
  EXPECT_EQ(FeedUntilSeen(host, global.view(), moved + 1), moved + 1);
  // Its claim came along: a second host is refused there and writes nothing.
  {
    HostProcess second({L"--width", L"640", L"--height", L"480"});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.Finish(), testing::kChannelTakenExitCode);
    EXPECT_EQ(second.ErrorOutput(), testing::HostRefusedLine(host.pid()) + "\r\n");
    EXPECT_EQ(global.header().width, 320u);
  }

  EXPECT_EQ(host.Finish(), 0);
  // A global block that denies the host stood in the way as it started.
  EXPECT_EQ(host.ErrorOutput(),
            testing::HostStartedLine(320, 240, 15) +
                "\r\nThe camera service will not see the frames unless the host runs "
                "elevated.\r\n");
  EXPECT_EQ(LoadShared(global.header().producer_active), 0u);
  platform::CloseSharedMemory(asked);
  source->Shutdown();
  channel_service.Kill();
}

TEST_F(ServiceChannelUnderWine, TheCameraServiceMakesNoBlockAndAHostThatMayPublishesThere) {
  ComPtr<IMFMediaSourceEx> source = ServiceOpensTheCamera();
  ASSERT_TRUE(source);
  EXPECT_FALSE(Exists(GlobalChannelName())) << "the camera library made the block";
  {
    // Wine's host may create global objects, as an elevated one may.
    HostProcess host({L"--width", L"320", L"--height", L"240", L"--fps", L"15"});
    ASSERT_TRUE(host.started());
    const OpenedBlock global(GlobalChannelName());
    ASSERT_NE(global.view(), nullptr);
    ExpectServiceGrants(global);
    ASSERT_TRUE(WaitForHostMode(global.header()));
    EXPECT_EQ(global.header().width, 320u);
    EXPECT_EQ(FeedUntilSeen(host, global.view(), 7), 7u);
    EXPECT_EQ(FeedUntilSeen(host, global.view(), 8), 8u);
    EXPECT_EQ(host.Finish(), 0);
    // It reached the camera service from the start: nothing more to say.
    EXPECT_EQ(host.ErrorOutput(), testing::HostStartedLine(320, 240, 15) + "\r\n");
    EXPECT_FALSE(Exists(kChannelName));
  }
  source->Shutdown();
  source.Reset();
  EXPECT_FALSE(Exists(GlobalChannelName()));
}

}  // namespace
}  // namespace zarn
