// The modes the camera runs in: even sizes from 320 x 240 to 3840 x 2160 (the
// largest fills one frame slot) at 1 to 60 frames per second. The host refuses
// any other mode, and the programs that feed it check before they start it.
#pragma once

#include <cstdint>

namespace zarn {

inline constexpr std::uint32_t kMinWidth = 320;
inline constexpr std::uint32_t kMaxWidth = 3840;
inline constexpr std::uint32_t kMinHeight = 240;
inline constexpr std::uint32_t kMaxHeight = 2160;
inline constexpr std::uint32_t kMinFps = 1;
inline constexpr std::uint32_t kMaxFps = 60;

constexpr bool IsSupportedFrameSize(std::uint32_t width, std::uint32_t height) {
  return width % 2 == 0 && height % 2 == 0 && width >= kMinWidth && width <= kMaxWidth &&
         height >= kMinHeight && height <= kMaxHeight;
}

constexpr bool IsSupportedFrameRate(std::uint32_t fps) { return fps >= kMinFps && fps <= kMaxFps; }

}  // namespace zarn
