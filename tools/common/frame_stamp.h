// A frame number stamped into the pixels of an NV12 frame, so that whoever
// receives the frame can tell exactly which fed frame it is.
//
// The stamp sits in the top-left corner: two rows of 36 blocks, 8x8 pixels
// each. The first row holds the marker blocks white, black, white, white and
// then the 32 bits of the number, most significant first (white is 1, black is
// 0); the second row is the first inverted. Blocks are luma 0 or 255 over
// neutral chroma. The frames travel byte-exact (nothing on the way scales or
// re-encodes them), so the decoder is strict: every block must be clearly
// black or white and the two rows must disagree everywhere, which a frame of
// any other content (black frames included) never manages.
#pragma once

#include <cstdint>
#include <optional>

namespace zarn::tools {

inline constexpr std::uint32_t kFrameStampBlock = 8;
inline constexpr std::uint32_t kFrameStampWidth = 36 * kFrameStampBlock;  // 288
inline constexpr std::uint32_t kFrameStampHeight = 2 * kFrameStampBlock;  // 16

// Draws the stamp for `number` over the top-left corner of an NV12 frame whose
// rows are `width` bytes apart. False, with nothing written, when the frame is
// smaller than the stamp or its size is odd.
bool DrawFrameStamp(std::uint32_t number, std::uint8_t* nv12, std::uint32_t width,
                    std::uint32_t height);

// The number stamped into an NV12 frame; nothing when the frame holds no
// intact stamp.
std::optional<std::uint32_t> DecodeFrameStamp(const std::uint8_t* nv12, std::uint32_t width,
                                              std::uint32_t height);

}  // namespace zarn::tools
