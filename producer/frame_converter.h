// Frames of the pixel formats the producer accepts, turned into the NV12 frames
// the host takes. libyuv does the converting; this file knows which libyuv
// function fits which byte order, where the planes of a frame lie for a given
// row stride, and how many bytes a frame of a format must have.
//
// Format names follow the byte order in memory, as numpy images and ffmpeg's
// pixel formats do: RGB is R,G,B; BGR is B,G,R; RGBA is R,G,B,A; YUYV is
// Y0,U,Y1,V. libyuv names the same orders RAW, RGB24, ABGR and YUY2. RGB and
// GRAY are full-range pictures and become BT.601 limited-range YUV (libyuv's
// default and what a camera delivers); the YUV formats are taken as they are.
//
// Planar frames lie plane after plane: with a luma stride s, I420 and I422
// chroma rows are (s + 1) / 2 bytes apart, I444 chroma rows s, NV12's
// interleaved chroma rows s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <string_view>
#include <vector>
#include "protocol/video_mode.h"

namespace zarn::producer {

// The values are the C API's (zarn_producer.h).
enum class PixelFormat {
  kRgb = 1,
  kBgr = 2,
  kRgba = 3,
  kBgra = 4,
  kGray = 5,
  kI420 = 6,
  kNv12 = 7,
  kYuyv = 8,
  kUyvy = 9,
  kI422 = 10,
  kI444 = 11,
  kY800 = 12,  // a luma plane as is, with neutral chroma (Y4M's mono)
};

// The format of that value; nothing for any other.
std::optional<PixelFormat> PixelFormatFromValue(int value);

// The format of that name (rgb24, bgr24, rgba, bgra, gray, i420, nv12, yuyv,
// uyvy, i422, i444, y800); nothing for any other.
std::optional<PixelFormat> ParsePixelFormat(std::string_view name);

// The name ParsePixelFormat takes.
const char* PixelFormatName(PixelFormat format);

// Bytes of the first plane's row of `width` pixels without padding.
std::size_t PackedStride(PixelFormat format, std::uint32_t width);

// Bytes of one frame of an even size whose first plane's rows are `stride`
// bytes apart (0: PackedStride); 0 when the stride is shorter than a row, or
// when a plane would span more than an int counts (libyuv's sizes are ints),
// which no size a caller gives can then match.
std::size_t FrameSize(PixelFormat format, std::uint32_t width, std::uint32_t height,
                      std::size_t stride = 0);

// The padding after the last row of a frame whose first plane's rows are
// `stride` bytes apart: never read, so a frame may end without it (a crop of a
// larger picture has none of its own there). 0 where FrameSize is 0.
std::size_t LastRowPadding(PixelFormat format, std::uint32_t width, std::uint32_t height,
                           std::size_t stride);

// True when `size` is what a `width` x `height` frame of `format` with rows
// `stride` apart (0: packed) takes, with or without the last row's padding;
// otherwise false, with what was expected in *error.
bool CheckFrameLayout(PixelFormat format, std::uint32_t width, std::uint32_t height,
                      std::size_t size, std::size_t stride, std::string* error);

// Turns frames of one format and size into NV12. The scratch space some
// formats go through is made with the converter, so that converting itself
// allocates nothing of ours (it may run where a fault cuts it short).
class FrameConverter {
 public:
  FrameConverter(PixelFormat format, std::uint32_t width, std::uint32_t height);

  PixelFormat format() const { return format_; }

  // Converts one frame (FrameSize(format, width, height, stride) bytes; stride
  // 0: packed) into `nv12` (Nv12FrameSize bytes, rows `width` apart).
  void Convert(const std::uint8_t* frame, std::size_t stride, std::uint8_t* nv12);

 private:
  PixelFormat format_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace zarn::producer
