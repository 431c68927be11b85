// A test card for scaled frames: an NV12 picture of 4 x 3 flat blocks, each of
// its own luma and chroma, the first one black. Scaling keeps a flat block
// flat away from its edges, so a card scaled to any size is checked at each
// block's centre, exactly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/video_mode.h"

namespace zarn::testing {

inline constexpr std::uint32_t kCardColumns = 4;
inline constexpr std::uint32_t kCardRows = 3;

struct CardColour {
  std::uint8_t y, u, v;
};

// Block 0 (top left) is black: luma 0, chroma 128.
constexpr CardColour BlockColour(std::uint32_t block) {
  if (block == 0) return {0, 128, 128};
  return {static_cast<std::uint8_t>(20 * block), static_cast<std::uint8_t>(250 - 21 * block),
          static_cast<std::uint8_t>(15 + 19 * block)};
}

// The block of pixel (x, y) of a card of width x height.
constexpr std::uint32_t BlockAt(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                std::uint32_t height) {
  return y * kCardRows / height * kCardColumns + x * kCardColumns / width;
}

// The card as an NV12 frame of width x height (even sizes).
inline std::vector<std::uint8_t> BlockCard(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> frame(Nv12FrameSize(width, height));
  std::uint8_t* chroma = frame.data() + std::size_t{width} * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const CardColour colour = BlockColour(BlockAt(x, y, width, height));
      frame[std::size_t{y} * width + x] = colour.y;
      if (x % 2 == 0 && y % 2 == 0) {
        chroma[std::size_t{y / 2} * width + x] = colour.u;
        chroma[std::size_t{y / 2} * width + x + 1] = colour.v;
      }
    }
  }
  return frame;
}

// Expects `frame` to be the card at width x height: its length, and the
// luma and chroma at each block's centre.
inline void ExpectBlockCard(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                            std::uint32_t height) {
  ASSERT_EQ(frame.size(), Nv12FrameSize(width, height)) << width << "x" << height;
  const std::uint8_t* chroma = frame.data() + std::size_t{width} * height;
  for (std::uint32_t block = 0; block < kCardColumns * kCardRows; ++block) {
    // The centre, on an even pixel so that it names its chroma pair.
    const std::uint32_t x = (2 * (block % kCardColumns) + 1) * width / (2 * kCardColumns) & ~1u;
    const std::uint32_t y = (2 * (block / kCardColumns) + 1) * height / (2 * kCardRows) & ~1u;
    const CardColour expected = BlockColour(block);
    const std::size_t pair = std::size_t{y / 2} * width + x;
    EXPECT_EQ(frame[std::size_t{y} * width + x], expected.y)
        << "luma of block " << block << " at " << width << "x" << height;
    EXPECT_EQ(chroma[pair], expected.u)
        << "U of block " << block << " at " << width << "x" << height;
    EXPECT_EQ(chroma[pair + 1], expected.v)
        << "V of block " << block << " at " << width << "x" << height;
  }
}

// Expects `frame` to be black at width x height, every byte of it.
inline void ExpectBlack(const std::vector<std::uint8_t>& frame, std::uint32_t width,
                        std::uint32_t height) {
  ASSERT_EQ(frame.size(), Nv12FrameSize(width, height)) << width << "x" << height;
  const auto luma = static_cast<std::ptrdiff_t>(std::size_t{width} * height);
  const auto not_black_luma =
      std::find_if(frame.begin(), frame.begin() + luma, [](std::uint8_t b) { return b != 0; });
  EXPECT_EQ(not_black_luma - frame.begin(), luma) << "luma not 0 at " << width << "x" << height;
  const auto not_neutral_chroma =
      std::find_if(frame.begin() + luma, frame.end(), [](std::uint8_t b) { return b != 128; });
  EXPECT_EQ(not_neutral_chroma - frame.begin(), static_cast<std::ptrdiff_t>(frame.size()))
      << "chroma not 128 at " << width << "x" << height;
}

}  // namespace zarn::testing
