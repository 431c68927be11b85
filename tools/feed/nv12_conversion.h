// Input frames of the formats zarn-feed accepts, turned into the NV12 frames
// the host takes. Every conversion is libyuv's; this file only knows which
// libyuv function fits which byte order.
//
// Format names follow the byte order in memory, as ffmpeg's pixel formats do:
// rgb24 is R,G,B; bgr24 is B,G,R; rgba is R,G,B,A; yuyv is Y0,U,Y1,V. libyuv
// names the same orders RAW, RGB24, ABGR and YUY2. RGB becomes BT.601
// limited-range YUV, libyuv's default and what a camera delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/common/y4m_reader.h"

namespace zarn::tools {

enum class RawFormat { kNv12, kI420, kYuyv, kRgb24, kBgr24, kRgba };

// The format of that name (nv12, i420, yuyv, rgb24, bgr24, rgba); nothing for
// any other.
std::optional<RawFormat> ParseRawFormat(std::string_view name);

// Bytes of one frame of an even width and height in that format.
std::size_t RawFrameSize(RawFormat format, std::uint32_t width, std::uint32_t height);

// Bytes of one NV12 frame of an even width and height.
std::size_t Nv12FrameSize(std::uint32_t width, std::uint32_t height);

// Converts one frame of an even size into `nv12` (Nv12FrameSize bytes, rows
// `width` apart). `scratch` is reused between calls by formats that go
// through I420 on the way.
void RawToNv12(RawFormat format, const std::uint8_t* source, std::uint32_t width,
               std::uint32_t height, std::uint8_t* nv12, std::vector<std::uint8_t>* scratch);

// Converts the planes of one Y4M frame of an even size into `nv12`.
void Y4mToNv12(Y4mChroma chroma, const std::uint8_t* planes, std::uint32_t width,
               std::uint32_t height, std::uint8_t* nv12);

}  // namespace zarn::tools
