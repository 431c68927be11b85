// The media types the camera advertises: the attributes of each, and the
// list of stream 0 for the mode found in the channel.
#include "camera/media_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "camera/testing/camera_fixture.h"
#include "platform/shared_memory.h"

namespace zarn {
namespace {

using testing::CameraFixture;

struct Size {
  UINT32 width, height;
  bool operator==(const Size&) const = default;
};

UINT64 GetUint64(IMFAttributes* attributes, REFGUID key) {
  UINT64 value = 0;
  EXPECT_EQ(attributes->GetUINT64(key, &value), S_OK);
  return value;
}

TEST(BuildVideoMediaTypeTest, HoldsTheEightAttributesOfAProgressiveNv12Type) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(BuildVideoMediaType(640, 480, 15, type.Put()), S_OK);
  UINT32 count = 0;
  ASSERT_EQ(type->GetCount(&count), S_OK);
  EXPECT_EQ(count, 8u);
  GUID guid{};
  ASSERT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &guid), S_OK);
  EXPECT_TRUE(guid == MFMediaType_Video);
  ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &guid), S_OK);
  EXPECT_TRUE(guid == MFVideoFormat_NV12);
  UINT32 value = 0;
  ASSERT_EQ(type->GetUINT32(MF_MT_INTERLACE_MODE, &value), S_OK);
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(type->GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &value), S_OK);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value), S_OK);
  EXPECT_EQ(value, 640u);
  EXPECT_EQ(GetUint64(type.Get(), MF_MT_FRAME_SIZE), (UINT64{640} << 32) | 480);
  EXPECT_EQ(GetUint64(type.Get(), MF_MT_FRAME_RATE), (UINT64{15} << 32) | 1);
  EXPECT_EQ(GetUint64(type.Get(), MF_MT_PIXEL_ASPECT_RATIO), 0x0000000100000001u);
}

class StreamDescriptorTest : public CameraFixture {
 protected:
  struct Listed {
    std::vector<Size> sizes;
    std::vector<UINT32> rates;
    Size current;
  };

  static Listed List(IMFStreamDescriptor* descriptor) {
    Listed listed{};
    ComPtr<IMFMediaTypeHandler> handler;
    EXPECT_EQ(descriptor->GetMediaTypeHandler(handler.Put()), S_OK);
    DWORD count = 0;
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IMFMediaType> type;
      EXPECT_EQ(handler->GetMediaTypeByIndex(i, type.Put()), S_OK);
      const UINT64 size = GetUint64(type.Get(), MF_MT_FRAME_SIZE);
      listed.sizes.push_back({static_cast<UINT32>(size >> 32), static_cast<UINT32>(size)});
      listed.rates.push_back(static_cast<UINT32>(GetUint64(type.Get(), MF_MT_FRAME_RATE) >> 32));
    }
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(handler->GetCurrentMediaType(current.Put()), S_OK);
    if (current) {
      const UINT64 size = GetUint64(current.Get(), MF_MT_FRAME_SIZE);
      listed.current = {static_cast<UINT32>(size >> 32), static_cast<UINT32>(size)};
    }
    return listed;
  }
};

TEST_F(StreamDescriptorTest, ListsTheChannelsModeFirstThenTheOtherSizesAtItsRate) {
  struct Case {
    const char* label;
    UINT32 width, height, fps;  // written into the channel
    std::vector<Size> sizes;
    UINT32 rate;
  };
  const std::vector<Size> k1080{{1920, 1080}, {1280, 720}, {2560, 1440}, {3840, 2160}};
  const Case kCases[] = {
      {"1080p30", 1920, 1080, 30, k1080, 30},
      {"640x480 at 15",
       640,
       480,
       15,
       {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}},
       15},
      {"unset mode", 0, 0, 0, k1080, 30},
      {"width only",
       1280,
       0,
       0,
       {{1280, 1080}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}},
       30},
      {"4K60", 3840, 2160, 60, {{3840, 2160}, {1280, 720}, {1920, 1080}, {2560, 1440}}, 60},
  };
  for (const Case& c : kCases) {
    HostMode(c.width, c.height, c.fps);
    ComPtr<IMFStreamDescriptor> descriptor;
    ASSERT_EQ(BuildStreamDescriptor(descriptor.Put()), S_OK) << c.label;
    DWORD identifier = 99;
    EXPECT_EQ(descriptor->GetStreamIdentifier(&identifier), S_OK);
    EXPECT_EQ(identifier, 0u) << c.label;
    const Listed listed = List(descriptor.Get());
    EXPECT_EQ(listed.sizes, c.sizes) << c.label;
    EXPECT_EQ(listed.rates, std::vector<UINT32>(c.sizes.size(), c.rate)) << c.label;
    EXPECT_EQ(listed.current, c.sizes.front()) << c.label;
    testing::ExpectCaptureStreamAttributes(descriptor.Get());
  }
}

TEST_F(StreamDescriptorTest, WithoutAHostTheDefaultModeIsListed) {
  // Nobody holds the channel: the builder creates it, finds no mode, and the
  // block is gone again afterwards.
  ComPtr<IMFStreamDescriptor> descriptor;
  ASSERT_EQ(BuildStreamDescriptor(descriptor.Put()), S_OK);
  const Listed listed = List(descriptor.Get());
  EXPECT_EQ(listed.sizes,
            (std::vector<Size>{{1920, 1080}, {1280, 720}, {2560, 1440}, {3840, 2160}}));
  EXPECT_EQ(listed.current, (Size{1920, 1080}));
  EXPECT_EQ(listed.rates, std::vector<UINT32>(4, 30));
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(descriptor->GetMediaTypeHandler(handler.Put()), S_OK);
  GUID major{};
  EXPECT_EQ(handler->GetMajorType(&major), S_OK);
  EXPECT_TRUE(major == MFMediaType_Video);
  EXPECT_EQ(platform::OpenSharedMemory(kChannelName, kChannelSize), nullptr)
      << "the probe left the block behind";
}

}  // namespace
}  // namespace zarn
