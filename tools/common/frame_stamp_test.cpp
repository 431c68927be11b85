// The frame stamp: what is drawn decodes to the same number on every size, and
// nothing that is not an intact stamp decodes at all.
#include "tools/common/frame_stamp.h"
#include "protocol/video_mode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zarn::tools {
namespace {

// Checks the stamp by drawing it into frames prefilled with one known byte, then decoding or
// inspecting the buffer. The fill value is neither 0, 255 nor 128, so a byte the drawer touched
// can be told from one it left alone. Some tests damage a drawn stamp before decoding, and others
// decode frames that never had one. Each test builds its own frames, so the order of the tests
// does not matter.
constexpr std::uint8_t kMarker = 0xA5;

std::vector<std::uint8_t> Frame(std::uint32_t width, std::uint32_t height,
                                std::uint8_t fill = kMarker) {
  return std::vector<std::uint8_t>(Nv12FrameSize(width, height), fill);
}

TEST(FrameStampTest, RoundTripsEveryNumberAtEverySize) {
  // The values cover all bits clear, all bits set, both alternating patterns and each end bit on
  // its own (1 and 0x80000000), so a swapped or shifted bit order would show.
  constexpr std::uint32_t kNumbers[] = {
      0, 1, 2, 0x7F, 12345, 0x80000000u, 0xAAAAAAAAu, 0x55555555u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  struct Size {
    std::uint32_t width, height;
  };
  // 288x16 is exactly the stamp, so there is no room to spare; 290x18 is the next even size, where
  // the row stride first differs from the stamp width.
  constexpr Size kSizes[] = {{288, 16}, {290, 18}, {320, 240}, {1282, 722}, {3840, 2160}};
  for (const Size size : kSizes) {
    for (const std::uint32_t number : kNumbers) {
      auto frame = Frame(size.width, size.height);
      ASSERT_TRUE(DrawFrameStamp(number, frame.data(), size.width, size.height));
      EXPECT_EQ(DecodeFrameStamp(frame.data(), size.width, size.height), number)
          << size.width << "x" << size.height << " number " << number;
    }
  }
}

TEST(FrameStampTest, DrawsOnlyTheStampArea) {
  // Both dimensions exceed the stamp, which leaves luma and chroma to its right and below it where
  // a stray write would be seen.
  constexpr std::uint32_t kWidth = 322, kHeight = 242;
  auto frame = Frame(kWidth, kHeight);
  ASSERT_TRUE(DrawFrameStamp(0x12345678u, frame.data(), kWidth, kHeight));
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t value = frame[y * kWidth + x];
      if (x < kFrameStampWidth && y < kFrameStampHeight) {
        ASSERT_TRUE(value == 0 || value == 255) << x << "," << y;
      } else {
        ASSERT_EQ(value, kMarker) << "luma outside the stamp at " << x << "," << y;
      }
    }
  }
  // The interleaved chroma plane starts right after width * height luma bytes and uses the same
  // stride, with half as many rows.
  const std::uint8_t* uv = frame.data() + kWidth * kHeight;
  for (std::uint32_t y = 0; y < kHeight / 2; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool under = x < kFrameStampWidth && y < kFrameStampHeight / 2;
      ASSERT_EQ(uv[y * kWidth + x], under ? 128 : kMarker) << "chroma at " << x << "," << y;
    }
  }
}

TEST(FrameStampTest, RefusesFramesTooSmallOrOddAndWritesNothing) {
  struct Size {
    std::uint32_t width, height;
  };
  // The first four sizes each break one condition: two pixels too narrow, two rows too short, odd
  // width, odd height. 0x0 checks that an empty buffer is refused before it is touched.
  constexpr Size kSizes[] = {{286, 240}, {320, 14}, {321, 240}, {320, 241}, {0, 0}};
  for (const Size size : kSizes) {
    auto frame = Frame(size.width, size.height);
    const auto before = frame;
    EXPECT_FALSE(DrawFrameStamp(7, frame.data(), size.width, size.height))
        << size.width << "x" << size.height;
    EXPECT_EQ(frame, before) << size.width << "x" << size.height;
    EXPECT_EQ(DecodeFrameStamp(frame.data(), size.width, size.height), std::nullopt);
  }
}

TEST(FrameStampTest, FramesWithoutAStampDecodeToNothing) {
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  // 0 and 16 average as black, 235 and 255 as white, so these fail because both rows agree. 128
  // and 0xA5 (165) lie between the thresholds and fail on the first block.
  const std::uint8_t kFills[] = {0, 16, 128, 235, 255, kMarker};
  for (const std::uint8_t fill : kFills) {
    const auto frame = Frame(kWidth, kHeight, fill);
    EXPECT_EQ(DecodeFrameStamp(frame.data(), kWidth, kHeight), std::nullopt) << int{fill};
  }
  // The size is valid here, so the null check alone must stop the decoder from reading.
  EXPECT_EQ(DecodeFrameStamp(nullptr, kWidth, kHeight), std::nullopt);
}

TEST(FrameStampTest, ADamagedStampDecodesToNothing) {
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  struct Damage {
    const char* label;
    std::uint32_t x, y;
    std::uint8_t value;
  };
  // Each fills one whole 8x8 block (top-left corner given) with one value.
  constexpr Damage kCases[] = {
      {"first marker turned black", 0, 0, 0},
      {"second marker turned white", 8, 0, 255},
      {"a data bit flipped in the first row only", 8 * 10, 0, 255},
      {"a data bit flipped in the second row only", 8 * 10, 8, 0},
      {"a block grey", 8 * 20, 0, 128},
      {"the last bit flipped in the second row", 8 * 35, 8, 0},
  };
  // A marker changed in the first row alone already matches its counterpart in the second row, so
  // the row comparison refuses it before the marker comparison is reached. The grey block is
  // refused earlier still, by its mean of 128.
  for (const Damage& damage : kCases) {
    auto frame = Frame(kWidth, kHeight);
    // Blocks 10 and 35 hold 0 bits in the first row (and 1 in the second).
    ASSERT_TRUE(DrawFrameStamp(0xF0F0F0F0u, frame.data(), kWidth, kHeight));
    // Damage that writes what is already there is no damage: make sure it is not.
    const std::uint8_t before = frame[damage.y * kWidth + damage.x];
    for (std::uint32_t y = 0; y < 8; ++y) {
      std::memset(frame.data() + (damage.y + y) * kWidth + damage.x, damage.value, 8);
    }
    if (before == damage.value) {
      ADD_FAILURE() << damage.label << ": the case damages nothing";
      continue;
    }
    EXPECT_EQ(DecodeFrameStamp(frame.data(), kWidth, kHeight), std::nullopt) << damage.label;
  }
}

TEST(FrameStampTest, ASingleStrayPixelDoesNotChangeTheNumber) {
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  auto frame = Frame(kWidth, kHeight);
  ASSERT_TRUE(DrawFrameStamp(99, frame.data(), kWidth, kHeight));
  // Flips the pixel at x 163, y 3, inside block 20 of the first row. That block is black for 99,
  // so its mean becomes 255 / 64 = 3, well below the grey range.
  frame[3 * kWidth + 8 * 20 + 3] ^= 0xFF;
  EXPECT_EQ(DecodeFrameStamp(frame.data(), kWidth, kHeight), 99u);
}

}  // namespace
}  // namespace zarn::tools
