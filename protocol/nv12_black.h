// The camera's black picture in NV12: luma 0 and neutral chroma, written
// wherever there is no frame to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarn {

inline constexpr std::uint8_t kBlackLuma = 0;
inline constexpr std::uint8_t kNeutralChroma = 128;

// Fills `bytes` of NV12 with black: the first two thirds luma, the rest chroma.
inline void WriteNv12Black(std::uint8_t* frame, std::size_t bytes) {
  const std::size_t luma = bytes * 2 / 3;
  std::memset(frame, kBlackLuma, luma);
  std::memset(frame + luma, kNeutralChroma, bytes - luma);
}

}  // namespace zarn
