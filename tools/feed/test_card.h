// zarn-feed's built-in picture: an animated test card a person recognises at a
// glance and a test can read back.
//
// Eight colour bars scroll sideways, a large seven-segment counter shows the
// frame number in decimal, and the frame stamp in the top-left corner carries
// the same number for machines (tools/common/frame_stamp.h). Each frame depends
// only on its number and size, so a test can draw the frame it expects.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/colour_encoding.h"

namespace zarn::tools {

// The RGB the bars stand for, left to right: 100% colour bars, white,
// yellow, cyan, green, magenta, red, blue, black. The card draws them in the
// camera's colour encoding (protocol/colour_encoding.h), each an eighth of
// the width, scrolled left by kTestCardScrollPerFrame pixels a frame.
inline constexpr std::array<Rgb, 8> kTestCardBars = {{{255, 255, 255},
                                                      {255, 255, 0},
                                                      {0, 255, 255},
                                                      {0, 255, 0},
                                                      {255, 0, 255},
                                                      {255, 0, 0},
                                                      {0, 0, 255},
                                                      {0, 0, 0}}};

inline constexpr std::uint32_t kTestCardScrollPerFrame = 4;  // pixels

// The column at the middle of bar `index` in frame `number` of the card.
constexpr std::uint32_t TestCardBarMiddle(std::uint64_t number, std::size_t index,
                                          std::uint32_t width) {
  const std::uint64_t offset = number * kTestCardScrollPerFrame % width;
  const std::uint64_t middle = (2 * index + 1) * width / (2 * kTestCardBars.size());
  return static_cast<std::uint32_t>((middle + width - offset) % width);
}

// Draws frame `number` of the card into `nv12` (width x height x 3/2 bytes,
// rows `width` apart). The size must be even and at least 320x240.
void DrawTestCard(std::uint64_t number, std::uint8_t* nv12, std::uint32_t width,
                  std::uint32_t height);

}  // namespace zarn::tools
