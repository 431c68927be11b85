// A camera mode: the frame size and rate every program of the camera agrees
// on. The host takes it from its command line and writes it into the frame
// channel, the camera library and its clients read it back, the producer
// library and zarn-feed check it before they start anything. Its limits, its
// default and its text form are stated here once.
//
// The camera runs in even sizes from 320 x 240 to 3840 x 2160 (the largest
// fills one frame slot) at 1 to 60 frames per second, in NV12: a luma plane of
// width x height bytes followed by one plane of interleaved chroma at half the
// width and half the height, so 3/2 bytes a pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

struct VideoMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool operator==(const VideoMode&) const = default;
};

// The mode of a host started without options, and of a channel whose header
// leaves a field unset.
inline constexpr VideoMode kDefaultVideoMode{1920, 1080, 30};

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

// A mode the camera runs in.
constexpr bool IsSupportedMode(const VideoMode& mode) {
  return IsSupportedFrameSize(mode.width, mode.height) && IsSupportedFrameRate(mode.fps);
}

// Bytes of one NV12 frame of an even width and height.
constexpr std::size_t Nv12FrameSize(std::uint32_t width, std::uint32_t height) {
  return std::size_t{width} * height * 3 / 2;
}

// Bytes of one NV12 frame of the mode.
constexpr std::size_t FrameSize(const VideoMode& mode) {
  return Nv12FrameSize(mode.width, mode.height);
}

// "1920x1080 at 30 fps": how every program names a mode to a person.
inline std::string Describe(const VideoMode& mode) {
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + " at " +
         std::to_string(mode.fps) + " fps";
}

}  // namespace zarn
