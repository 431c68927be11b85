// What zarn-capture's writers can write: an NV12 frame of an even, non-empty
// size with at least its whole frame of bytes. A camera's mode comes from a
// block any process of the user can write, and a sample brings what it
// brings; the writers and libyuv size their work from width and height, so
// both are checked against the bytes that actually arrived.
#pragma once

#include <cstdint>
#include <span>

namespace zarn::tools {

inline bool WritableNv12Size(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

inline bool WholeNv12Frame(std::span<const std::uint8_t> nv12, std::uint32_t width,
                           std::uint32_t height) {
  return WritableNv12Size(width, height) && nv12.size() / 3 * 2 >= std::uint64_t{width} * height;
}

}  // namespace zarn::tools
