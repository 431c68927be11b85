// The mode's limits, frame size and text form.
#include "protocol/video_mode.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Checks the NV12 frame size, the edges of the supported modes and the text form of a mode.
TEST(VideoModeTest, FrameSizeIsNv12) {
  // 320 * 240 is 76800 pixels, and at 3/2 bytes each that makes 115200.
  EXPECT_EQ(FrameSize({320, 240, 30}), 115200u);
  EXPECT_EQ(FrameSize({3840, 2160, 60}), 12441600u);
}

TEST(VideoModeTest, SupportsEvenSizesAndRatesWithinTheLimits) {
  struct Case {
    VideoMode mode;
    bool supported;
  };
  // 318 and 3842 are even, so only the range check refuses them; 321 and 241 are within range, so
  // only the evenness check does.
  constexpr Case kCases[] = {
      {{320, 240, 1}, true},   {{3840, 2160, 60}, true}, {kDefaultVideoMode, true},
      {{322, 2158, 30}, true}, {{318, 240, 30}, false},  {{3842, 2160, 30}, false},
      {{320, 238, 30}, false}, {{320, 2162, 30}, false}, {{321, 240, 30}, false},
      {{320, 241, 30}, false}, {{1920, 1080, 0}, false}, {{1920, 1080, 61}, false},
      {{0, 0, 0}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsSupportedMode(c.mode), c.supported) << Describe(c.mode);
  }
}

TEST(VideoModeTest, DescribesTheModeForPeople) {
  EXPECT_EQ(Describe(kDefaultVideoMode), "1920x1080 at 30 fps");
  EXPECT_EQ(Describe({640, 480, 5}), "640x480 at 5 fps");
}

}  // namespace
}  // namespace zarn
