// The test card: every frame carries its number in the stamp, frames differ
// from one to the next, and drawing stays inside the frame at every size.
#include "tools/feed/test_card.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/video_mode.h"
#include "tools/common/frame_stamp.h"

namespace zarn::tools {
namespace {

constexpr std::uint8_t kMarker = 0xA5;
constexpr std::size_t kGuard = 64;

struct Size {
  std::uint32_t width, height;
};
constexpr Size kSizes[] = {{320, 240},   {322, 242},  {1280, 720}, {1920, 1080},
                           {3840, 2160}, {3840, 240}, {320, 2160}};

TEST(TestCardTest, EveryFrameCarriesItsNumberAtEverySize) {
  constexpr std::uint64_t kNumbers[] = {
      0, 1, 29, 30, 999999, 1000000, 0xFFFFFFFFull, 0x100000005ull};
  for (const Size size : kSizes) {
    for (const std::uint64_t number : kNumbers) {
      std::vector<std::uint8_t> frame(Nv12FrameSize(size.width, size.height) + kGuard, kMarker);
      DrawTestCard(number, frame.data(), size.width, size.height);
      EXPECT_EQ(DecodeFrameStamp(frame.data(), size.width, size.height),
                static_cast<std::uint32_t>(number))
          << size.width << "x" << size.height << " frame " << number;
      for (std::size_t i = frame.size() - kGuard; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i], kMarker) << size.width << "x" << size.height << " wrote past the end";
      }
    }
  }
}

TEST(TestCardTest, CoversTheWholeFrame) {
  // Drawn twice over different fills: any byte the card leaves alone shows.
  for (const Size size : kSizes) {
    const std::size_t bytes = Nv12FrameSize(size.width, size.height);
    std::vector<std::uint8_t> first(bytes, 0x00);
    std::vector<std::uint8_t> second(bytes, 0xFF);
    DrawTestCard(17, first.data(), size.width, size.height);
    DrawTestCard(17, second.data(), size.width, size.height);
    EXPECT_EQ(first, second) << size.width << "x" << size.height;
  }
}

TEST(TestCardTest, ConsecutiveFramesDifferOutsideTheStamp) {
  constexpr Size kSize{640, 480};
  const std::size_t bytes = Nv12FrameSize(kSize.width, kSize.height);
  std::vector<std::uint8_t> previous(bytes);
  DrawTestCard(100, previous.data(), kSize.width, kSize.height);
  for (std::uint64_t number = 101; number < 105; ++number) {
    std::vector<std::uint8_t> frame(bytes);
    DrawTestCard(number, frame.data(), kSize.width, kSize.height);
    // Rows below the stamp: the bars have moved and the counter changed.
    const std::size_t below_stamp = std::size_t{kSize.width} * 64;
    std::size_t changed = 0;
    for (std::size_t i = below_stamp; i < std::size_t{kSize.width} * kSize.height; ++i) {
      changed += frame[i] != previous[i];
    }
    EXPECT_GT(changed, std::size_t{kSize.width}) << "frame " << number;
    previous = frame;
  }
}

TEST(TestCardTest, ShowsTheEightBarsInBt601Colours) {
  constexpr Size kSize{1280, 720};
  std::vector<std::uint8_t> frame(Nv12FrameSize(kSize.width, kSize.height));
  DrawTestCard(0, frame.data(), kSize.width, kSize.height);
  // Frame 0 is not scrolled: bar k spans columns k*160 to k*160+159. Sample
  // each bar's middle on row 100, below the stamp and above the counter.
  constexpr std::uint8_t kLuma[] = {235, 210, 170, 145, 106, 81, 41, 16};
  const std::uint8_t* uv = frame.data() + kSize.width * kSize.height;
  for (std::uint32_t bar = 0; bar < 8; ++bar) {
    const std::uint32_t x = bar * 160 + 80;
    EXPECT_EQ(frame[100 * kSize.width + x], kLuma[bar]) << "bar " << bar;
  }
  EXPECT_EQ(uv[50 * kSize.width + 5 * 160 + 80], 90) << "red bar's U";
  EXPECT_EQ(uv[50 * kSize.width + 5 * 160 + 81], 240) << "red bar's V";
}

// Wherever the scroll has taken them, the bars are the card's RGB in the
// camera's encoding.
TEST(TestCardTest, EachBarIsItsRgbInTheCamerasEncoding) {
  for (const Size size : {Size{640, 480}, Size{1280, 720}, Size{322, 242}}) {
    for (const std::uint64_t number : {0ull, 1ull, 77ull, 1000ull}) {
      std::vector<std::uint8_t> frame(Nv12FrameSize(size.width, size.height));
      DrawTestCard(number, frame.data(), size.width, size.height);
      const std::uint32_t row = size.height / 4;  // below the stamp, above the counter
      const std::uint8_t* chroma = frame.data() + std::size_t{size.width} * size.height;
      for (std::size_t bar = 0; bar < kTestCardBars.size(); ++bar) {
        const std::uint32_t x = TestCardBarMiddle(number, bar, size.width);
        const Yuv expected = EncodeRgb(kCameraColour, kTestCardBars[bar]);
        const std::uint8_t* uv = chroma + std::size_t{row / 2} * size.width + (x & ~1u);
        EXPECT_EQ((Yuv{frame[std::size_t{row} * size.width + x], uv[0], uv[1]}), expected)
            << size.width << "x" << size.height << " frame " << number << " bar " << bar;
      }
    }
  }
}

}  // namespace
}  // namespace zarn::tools
