// zarn-feed's built-in picture: an animated test card a person recognises at a
// glance and a test can read back.
//
// Eight colour bars scroll sideways, a large seven-segment counter shows the
// frame number in decimal, and the frame stamp in the top-left corner carries
// the same number for machines (tools/common/frame_stamp.h). Each frame depends
// only on its number and size, so a test can draw the frame it expects.
#pragma once

#include <cstdint>

namespace zarn::tools {

// Draws frame `number` of the card into `nv12` (width x height x 3/2 bytes,
// rows `width` apart). The size must be even and at least 320x240.
void DrawTestCard(std::uint64_t number, std::uint8_t* nv12, std::uint32_t width,
                  std::uint32_t height);

}  // namespace zarn::tools
