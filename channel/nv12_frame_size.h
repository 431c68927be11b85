// The size of one NV12 frame: a luma plane of width x height bytes and one
// plane of interleaved chroma at half the width and half the height, so
// 3/2 bytes a pixel. Header-only and without dependencies, so that the
// deliverables, the producer library and the tools size frames by this one
// formula without linking the channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// Bytes of one NV12 frame of an even width and height.
constexpr std::size_t Nv12FrameSize(std::uint32_t width, std::uint32_t height) {
  return std::size_t{width} * height * 3 / 2;
}

}  // namespace zarn
