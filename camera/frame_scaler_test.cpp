// FrameScaler: the channel's newest frame scaled to each size a stream may
// offer, up and down, with black exact and nothing written past the frame.
#include "camera/frame_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camera/testing/camera_fixture.h"
#include "camera/testing/test_card.h"

namespace zarn {
namespace {

using testing::BlockCard;
using testing::ExpectBlack;
using testing::ExpectBlockCard;

struct ScaleCase {
  UINT32 mode_width, mode_height;
  UINT32 width, height;
};

constexpr ScaleCase kCases[] = {
    // Up, from the smallest mode to every offered size.
    {320, 240, 1280, 720},
    {320, 240, 1920, 1080},
    {320, 240, 3840, 2160},
    // Down, from 4K and from a mode of no common ratio.
    {3840, 2160, 1280, 720},
    {3840, 2160, 2560, 1440},
    {1922, 1082, 1920, 1080},
    // Up in one direction and down in the other.
    {640, 1080, 1280, 720},
};

constexpr BYTE kMarker = 0xA5;
constexpr std::size_t kGuard = 64;

class FrameScalerTest : public testing::CameraFixture {
 protected:
  // Fills a frame of width x height with `scaler` from a consumer's open of
  // the channel; the bytes past it must keep their marker.
  std::vector<BYTE> Scaled(FrameScaler& scaler, UINT32 width, UINT32 height, bool* delivered) {
    const std::size_t frame = Nv12FrameSize(width, height);
    std::vector<BYTE> buffer(frame + kGuard, kMarker);
    *delivered = scaler.Fill(consumer_, width, height, buffer.data());
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(frame), buffer.end(),
                            [](BYTE b) { return b == kMarker; }))
        << "written past a frame of " << width << "x" << height;
    buffer.resize(frame);
    return buffer;
  }

  // Opened after the host's channel, so that it finds that one wherever the
  // host put it.
  Channel consumer_;
};

TEST_F(FrameScalerTest, TheNewestFrameIsScaledOnceThenTheSampleIsBlack) {
  HostMode(kCases[0].mode_width, kCases[0].mode_height, 30);
  consumer_ = Channel::OpenOrCreate();
  ASSERT_TRUE(consumer_.is_open());
  FrameScaler scaler;
  for (const ScaleCase& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << c.mode_width << "x" << c.mode_height << " to " << c.width << "x" << c.height);
    HostMode(c.mode_width, c.mode_height, 30);
    HostPublish(BlockCard(c.mode_width, c.mode_height));
    const auto delivered_before = host_.header()->delivered_count;
    bool delivered = false;
    ExpectBlockCard(Scaled(scaler, c.width, c.height, &delivered), c.width, c.height);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(host_.header()->delivered_count, delivered_before + 1);
    EXPECT_EQ(host_.header()->consumed_count, host_.header()->write_count);

    ExpectBlack(Scaled(scaler, c.width, c.height, &delivered), c.width, c.height);
    EXPECT_FALSE(delivered);
  }
}

TEST_F(FrameScalerTest, WithoutAProducerTheSampleIsBlack) {
  consumer_ = Channel::OpenOrCreate();
  FrameScaler scaler;
  bool delivered = true;
  ExpectBlack(Scaled(scaler, 1280, 720, &delivered), 1280, 720);
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace zarn
