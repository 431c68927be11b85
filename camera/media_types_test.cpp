// The media types the camera advertises: the attributes of each, and the
// list of stream 0 for the mode found in the channel.
#include "camera/media_types.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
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

// Returns 0 with the failure recorded when the attribute is missing, as ASSERT cannot be used in a
// function that returns a value.
UINT64 GetUint64(IMFAttributes* attributes, REFGUID key) {
  UINT64 value = 0;
  EXPECT_EQ(attributes->GetUINT64(key, &value), S_OK);
  return value;
}

TEST(BuildVideoMediaTypeTest, HoldsTheAttributesOfAProgressiveNv12TypeThenItsColourEncoding) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(BuildVideoMediaType(640, 480, 15, type.Put()), S_OK);
  // The eight of the catalog in its order, then the four of the colour
  // encoding: BT.601, limited range, BT.709 (sRGB) primaries, sRGB transfer.
  const GUID kKeys[] = {MF_MT_MAJOR_TYPE,         MF_MT_SUBTYPE,
                        MF_MT_INTERLACE_MODE,     MF_MT_ALL_SAMPLES_INDEPENDENT,
                        MF_MT_FRAME_SIZE,         MF_MT_FRAME_RATE,
                        MF_MT_PIXEL_ASPECT_RATIO, MF_MT_DEFAULT_STRIDE,
                        MF_MT_YUV_MATRIX,         MF_MT_VIDEO_NOMINAL_RANGE,
                        MF_MT_VIDEO_PRIMARIES,    MF_MT_TRANSFER_FUNCTION};
  UINT32 count = 0;
  ASSERT_EQ(type->GetCount(&count), S_OK);
  ASSERT_EQ(count, std::size(kKeys));
  for (UINT32 i = 0; i < count; ++i) {
    GUID key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(type->GetItemByIndex(i, &key, &value), S_OK);
    PropVariantClear(&value);
    EXPECT_TRUE(key == kKeys[i]) << "attribute " << i << " out of order";
  }
  GUID guid{};
  ASSERT_EQ(type->GetGUID(MF_MT_MAJOR_TYPE, &guid), S_OK);
  EXPECT_TRUE(guid == MFMediaType_Video);
  ASSERT_EQ(type->GetGUID(MF_MT_SUBTYPE, &guid), S_OK);
  EXPECT_TRUE(guid == MFVideoFormat_NV12);
  struct Uint32Attribute {
    const char* name;
    GUID key;
    UINT32 value;
  };
  const Uint32Attribute kUint32s[] = {
      {"interlace mode", MF_MT_INTERLACE_MODE, 2},
      {"all samples independent", MF_MT_ALL_SAMPLES_INDEPENDENT, 1},
      {"default stride", MF_MT_DEFAULT_STRIDE, 640},
      {"YUV matrix", MF_MT_YUV_MATRIX, 2},                // MFVideoTransferMatrix_BT601
      {"nominal range", MF_MT_VIDEO_NOMINAL_RANGE, 2},    // MFNominalRange_16_235
      {"primaries", MF_MT_VIDEO_PRIMARIES, 2},            // MFVideoPrimaries_BT709
      {"transfer function", MF_MT_TRANSFER_FUNCTION, 7},  // MFVideoTransFunc_sRGB
  };
  for (const Uint32Attribute& attribute : kUint32s) {
    UINT32 value = 0;
    ASSERT_EQ(type->GetUINT32(attribute.key, &value), S_OK) << attribute.name;
    EXPECT_EQ(value, attribute.value) << attribute.name;
  }
  EXPECT_EQ(GetUint64(type.Get(), MF_MT_FRAME_SIZE), (UINT64{640} << 32) | 480);
  EXPECT_EQ(GetUint64(type.Get(), MF_MT_FRAME_RATE), (UINT64{15} << 32) | 1);
  EXPECT_EQ(GetUint64(type.Get(), MF_MT_PIXEL_ASPECT_RATIO), 0x0000000100000001u);
}

class StreamDescriptorTest : public CameraFixture {
 protected:
  // A type's matrix, nominal range, primaries and transfer function: the
  // camera's colour encoding on every type.
  using Colour = std::array<UINT32, 4>;
  static constexpr Colour kColourEncoding = {MFVideoTransferMatrix_BT601, MFNominalRange_16_235,
                                             MFVideoPrimaries_BT709, MFVideoTransFunc_sRGB};

  struct Listed {
    std::vector<Size> sizes;
    std::vector<UINT32> rates;
    std::vector<Colour> colours;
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
      Colour colour{};
      const GUID kColourKeys[] = {MF_MT_YUV_MATRIX, MF_MT_VIDEO_NOMINAL_RANGE,
                                  MF_MT_VIDEO_PRIMARIES, MF_MT_TRANSFER_FUNCTION};
      for (std::size_t k = 0; k < colour.size(); ++k) {
        EXPECT_EQ(type->GetUINT32(kColourKeys[k], &colour[k]), S_OK) << "type " << i;
      }
      listed.colours.push_back(colour);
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

TEST_F(StreamDescriptorTest, ListsTheChannelsModeFirstThenTheOtherSizesAtItsRateInOneColour) {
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
    EXPECT_EQ(listed.colours, std::vector<Colour>(c.sizes.size(), kColourEncoding)) << c.label;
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
  // Four entries and not five, since the default size is itself one of kExtraModes.
  EXPECT_EQ(listed.rates, std::vector<UINT32>(4, 30));
  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(descriptor->GetMediaTypeHandler(handler.Put()), S_OK);
  GUID major{};
  EXPECT_EQ(handler->GetMajorType(&major), S_OK);
  EXPECT_TRUE(major == MFMediaType_Video);
  // A named block lives as long as some process holds it, so a null result shows that the builder
  // closed its probe.
  EXPECT_EQ(platform::OpenSharedMemory(kChannelName, kChannelSize), nullptr)
      << "the probe left the block behind";
}

}  // namespace
}  // namespace zarn
