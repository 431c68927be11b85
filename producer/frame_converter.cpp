// Each input format's way to NV12 through libyuv, with the plane offsets of
// strided frames worked out here.
#include "producer/frame_converter.h"

#include <libyuv.h>

#include <algorithm>
#include <array>
#include <limits>

namespace zarn::producer {
namespace {

// Describes the supported frame layouts and converts frames to NV12. One table serves the lookups
// by value, by name and by format. PackedStride and Chroma hold the geometry: FrameSize,
// LastRowPadding and CheckFrameLayout build on them, and PlanarFrame takes its plane pointers from
// the same Chroma numbers, so accepted sizes and read positions agree. Convert receives no buffer
// size and checks nothing, so a caller has to validate the layout first, which is what
// CheckFrameLayout offers.
struct FormatName {
  PixelFormat format;
  const char* name;
};
// A format missing here could not be parsed or looked up by value, and its name would come out as
// "?".
constexpr FormatName kFormatNames[] = {
    {PixelFormat::kRgb, "rgb24"}, {PixelFormat::kBgr, "bgr24"}, {PixelFormat::kRgba, "rgba"},
    {PixelFormat::kBgra, "bgra"}, {PixelFormat::kGray, "gray"}, {PixelFormat::kI420, "i420"},
    {PixelFormat::kNv12, "nv12"}, {PixelFormat::kYuyv, "yuyv"}, {PixelFormat::kUyvy, "uyvy"},
    {PixelFormat::kI422, "i422"}, {PixelFormat::kI444, "i444"}, {PixelFormat::kY800, "y800"},
};

// Where the planes of a planar frame start, and their strides.
struct Planes {
  const std::uint8_t* y;
  const std::uint8_t* u;
  const std::uint8_t* v;
  int stride_y;
  int stride_uv;
};

// Chroma rows and their stride, for the planar formats and NV12.
struct ChromaShape {
  std::size_t rows;
  std::size_t stride;
};

// Takes the real stride, not the 0 that stands for packed. I420 at height 240 and stride 333 gives
// 120 rows of 167 bytes; formats without separate chroma give zeros, which drop out of the sums.
ChromaShape Chroma(PixelFormat format, std::uint32_t height, std::size_t stride) {
  switch (format) {
    case PixelFormat::kI420: return {height / 2, (stride + 1) / 2};
    case PixelFormat::kI422: return {height, (stride + 1) / 2};
    case PixelFormat::kI444: return {height, stride};
    case PixelFormat::kNv12: return {height / 2, stride};
    default: return {0, 0};
  }
}

// For I420 at height 240 and stride 333, U starts at 333 * 240 = 79920 and V 120 * 167 bytes
// later, at 99960.
Planes PlanarFrame(PixelFormat format, const std::uint8_t* frame, std::uint32_t height,
                   std::size_t stride) {
  const ChromaShape chroma = Chroma(format, height, stride);
  const std::uint8_t* u = frame + stride * height;
  return {frame, u, u + chroma.rows * chroma.stride, static_cast<int>(stride),
          static_cast<int>(chroma.stride)};
}

// libyuv takes strides and sizes as ints and counts a plane's bytes in one
// when its rows lie packed: no plane of a frame may span more.
constexpr std::size_t kMaxPlaneBytes = std::numeric_limits<int>::max();

// Bytes of `rows` rows `stride` apart; nothing when more than kMaxPlaneBytes.
std::optional<std::size_t> PlaneBytes(std::size_t rows, std::size_t stride) {
  if (stride > kMaxPlaneBytes || (rows != 0 && stride > kMaxPlaneBytes / rows)) return std::nullopt;
  return rows * stride;
}

// Full-range grey to BT.601 limited-range luma, as libyuv turns a grey RGB
// pixel into luma.
constexpr std::array<std::uint8_t, 256> kGrayToLuma = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    // Fixed point with 8 fraction bits: 0x1080 is the offset 16 plus one half for rounding. 0
    // gives 4224 >> 8 = 16, and 255 gives 60324 >> 8 = 235.
    table[value] = static_cast<std::uint8_t>((220 * value + 0x1080) >> 8);
  }
  return table;
}();

}  // namespace

// Searches the table instead of casting, so a number outside the enum never turns into a
// PixelFormat.
std::optional<PixelFormat> PixelFormatFromValue(int value) {
  for (const FormatName& entry : kFormatNames) {
    if (static_cast<int>(entry.format) == value) return entry.format;
  }
  return std::nullopt;
}

std::optional<PixelFormat> ParsePixelFormat(std::string_view name) {
  for (const FormatName& entry : kFormatNames) {
    if (name == entry.name) return entry.format;
  }
  return std::nullopt;
}

const char* PixelFormatName(PixelFormat format) {
  for (const FormatName& entry : kFormatNames) {
    if (entry.format == format) return entry.name;
  }
  return "?";
}

std::size_t PackedStride(PixelFormat format, std::uint32_t width) {
  switch (format) {
    case PixelFormat::kRgb:
    case PixelFormat::kBgr: return std::size_t{width} * 3;
    case PixelFormat::kRgba:
    case PixelFormat::kBgra: return std::size_t{width} * 4;
    case PixelFormat::kYuyv:
    case PixelFormat::kUyvy: return std::size_t{width} * 2;
    // Planar formats, NV12 and the grey ones have one byte per pixel in their first plane.
    default: return width;
  }
}

std::size_t FrameSize(PixelFormat format, std::uint32_t width, std::uint32_t height,
                      std::size_t stride) {
  const std::size_t packed = PackedStride(format, width);
  if (stride == 0) stride = packed;
  if (stride < packed) return 0;
  // The stride comes from the caller: every product is checked before it is made.
  const std::optional<std::size_t> first = PlaneBytes(height, stride);
  if (!first) return 0;
  const ChromaShape chroma = Chroma(format, height, stride);
  const std::optional<std::size_t> chroma_plane = PlaneBytes(chroma.rows, chroma.stride);
  if (!chroma_plane) return 0;
  const std::size_t chroma_planes = format == PixelFormat::kNv12 ? 1 : 2;
  if (*chroma_plane > (std::numeric_limits<std::size_t>::max() - *first) / chroma_planes) return 0;
  return *first + chroma_planes * *chroma_plane;
}

std::size_t LastRowPadding(PixelFormat format, std::uint32_t width, std::uint32_t height,
                           std::size_t stride) {
  if (stride == 0 || FrameSize(format, width, height, stride) == 0) return 0;
  switch (format) {
    case PixelFormat::kI420:
    case PixelFormat::kI422: return Chroma(format, height, stride).stride - (width + 1) / 2;
    default: return stride - PackedStride(format, width);
  }
}

bool CheckFrameLayout(PixelFormat format, std::uint32_t width, std::uint32_t height,
                      std::size_t size, std::size_t stride, std::string* error) {
  const std::size_t packed = PackedStride(format, width);
  const bool short_rows = stride != 0 && stride < packed;
  const std::size_t expected = FrameSize(format, width, height, stride);
  const std::size_t tight = expected - LastRowPadding(format, width, height, stride);
  if (expected != 0 && (size == expected || size == tight)) return true;
  // Only a refusal builds text: sending allocates nothing.
  const std::string frame = std::to_string(width) + "x" + std::to_string(height) + " " +
                            PixelFormatName(format) + " frame";
  const std::string apart =
      stride != 0 ? " with rows " + std::to_string(stride) + " bytes apart" : "";
  if (short_rows) {
    *error = "a row of a " + frame + " takes " + std::to_string(packed) + " bytes; the stride " +
             std::to_string(stride) + " is shorter";
  } else if (expected == 0) {
    *error = "a " + frame + apart + " is too large: each of its planes may span at most " +
             std::to_string(kMaxPlaneBytes) + " bytes";
  } else {
    *error = "a " + frame + apart + " is " + std::to_string(expected) + " bytes" +
             (tight != expected ? " (" + std::to_string(tight) + " without the last row's padding)"
                                : "") +
             ", not " + std::to_string(size);
  }
  return false;
}

// Packed RGB goes to NV12 through I420, this many rows at a time.
constexpr int kStripRows = 16;

FrameConverter::FrameConverter(PixelFormat format, std::uint32_t width, std::uint32_t height)
    : format_(format), width_(width), height_(height) {
  if (format == PixelFormat::kRgb || format == PixelFormat::kBgr) {
    scratch_.resize(Nv12FrameSize(width_, kStripRows));
  }
}

void FrameConverter::Convert(const std::uint8_t* frame, std::size_t stride, std::uint8_t* nv12) {
  if (stride == 0) stride = PackedStride(format_, width_);
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  const int s = static_cast<int>(stride);
  std::uint8_t* uv = nv12 + std::size_t{width_} * height_;
  switch (format_) {
    case PixelFormat::kRgb:
    case PixelFormat::kBgr: {
      // libyuv has no packed-RGB-to-NV12 in every release Debian carries: go
      // through I420, a strip of rows at a time, so that the I420 rows are
      // still in cache when they are interleaved into the frame. Rows pair up
      // for chroma, so an even strip gives what the whole frame would.
      std::uint8_t* y = scratch_.data();
      std::uint8_t* u = y + std::size_t{width_} * kStripRows;
      std::uint8_t* v = u + std::size_t{width_ / 2} * (kStripRows / 2);
      for (int row = 0; row < h; row += kStripRows) {
        const int rows = std::min(kStripRows, h - row);
        const std::uint8_t* source = frame + stride * static_cast<std::size_t>(row);
        if (format_ == PixelFormat::kRgb) {
          libyuv::RAWToI420(source, s, y, w, u, w / 2, v, w / 2, w, rows);
        } else {
          libyuv::RGB24ToI420(source, s, y, w, u, w / 2, v, w / 2, w, rows);
        }
        const std::size_t at = std::size_t{width_} * static_cast<std::size_t>(row);
        libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, nv12 + at, w, uv + at / 2, w, w, rows);
      }
      return;
    }
    case PixelFormat::kRgba: libyuv::ABGRToNV12(frame, s, nv12, w, uv, w, w, h); return;
    case PixelFormat::kBgra: libyuv::ARGBToNV12(frame, s, nv12, w, uv, w, w, h); return;
    case PixelFormat::kGray:
      for (std::uint32_t row = 0; row < height_; ++row) {
        const std::uint8_t* in = frame + row * stride;
        std::uint8_t* out = nv12 + std::size_t{row} * width_;
        for (std::uint32_t column = 0; column < width_; ++column)
          out[column] = kGrayToLuma[in[column]];
      }
      libyuv::SetPlane(uv, w, w, h / 2, 128);
      return;
    case PixelFormat::kY800:
      libyuv::CopyPlane(frame, s, nv12, w, w, h);
      libyuv::SetPlane(uv, w, w, h / 2, 128);
      return;
    case PixelFormat::kNv12:
      libyuv::CopyPlane(frame, s, nv12, w, w, h);
      libyuv::CopyPlane(frame + stride * height_, s, uv, w, w, h / 2);
      return;
    case PixelFormat::kI420: {
      const Planes p = PlanarFrame(format_, frame, height_, stride);
      libyuv::I420ToNV12(p.y, p.stride_y, p.u, p.stride_uv, p.v, p.stride_uv, nv12, w, uv, w, w, h);
      return;
    }
    case PixelFormat::kI422: {
      const Planes p = PlanarFrame(format_, frame, height_, stride);
      // libyuv interleaves 4:2:2 only as V,U here; handing it the planes
      // swapped yields U,V.
      libyuv::I422ToNV21(p.y, p.stride_y, p.v, p.stride_uv, p.u, p.stride_uv, nv12, w, uv, w, w, h);
      return;
    }
    case PixelFormat::kI444: {
      const Planes p = PlanarFrame(format_, frame, height_, stride);
      libyuv::I444ToNV12(p.y, p.stride_y, p.u, p.stride_uv, p.v, p.stride_uv, nv12, w, uv, w, w, h);
      return;
    }
    case PixelFormat::kYuyv: libyuv::YUY2ToNV12(frame, s, nv12, w, uv, w, w, h); return;
    case PixelFormat::kUyvy: libyuv::UYVYToNV12(frame, s, nv12, w, uv, w, w, h); return;
  }
}

}  // namespace zarn::producer
