#include "camera/frame_scaler.h"

#include <cstring>
#include <new>

#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace zarn {
namespace {

// One plane of `width` x `height` bytes in rows of `width`.
struct Plane {
  std::uint8_t* data;
  int width;
  int height;
};

void WriteNv12Black(std::uint32_t width, std::uint32_t height, std::uint8_t* destination) {
  const std::size_t luma = std::size_t{width} * height;
  std::memset(destination, 0, luma);
  std::memset(destination + luma, 128, luma / 2);
}

// Bilinear: libyuv's box filter and its interleaved-chroma scaler round a flat
// area off by one or two on some size pairs, which would turn black grey.
void Scale(const Plane& from, const Plane& to) {
  libyuv::ScalePlane(from.data, from.width, from.width, from.height, to.data, to.width, to.width,
                     to.height, libyuv::kFilterBilinear);
}

}  // namespace

bool FrameScaler::Fill(const Channel& channel, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* destination) {
  const VideoMode mode = channel.mode();
  const std::size_t frame_bytes = FrameSize(mode);
  const std::size_t source_luma = std::size_t{mode.width} * mode.height;
  const std::size_t sample_luma = std::size_t{width} * height;
  // The mode's frame, then its chroma split into U and V, then the sample's U and V.
  const std::size_t needed = frame_bytes + source_luma / 2 + sample_luma / 2;
  if (scratch_bytes_ < needed) {
    scratch_.reset(new (std::nothrow) std::uint8_t[needed]);
    scratch_bytes_ = scratch_ ? needed : 0;
  }
  // Without a frame to scale from, the sample is black, as it is without a new frame.
  if (!scratch_ || !channel.Fill(scratch_.get(), static_cast<std::uint32_t>(frame_bytes))) {
    WriteNv12Black(width, height, destination);
    return false;
  }

  // Every size here is at most 3840 x 2160, so the conversions to int are exact.
  const Plane from_luma{scratch_.get(), static_cast<int>(mode.width),
                        static_cast<int>(mode.height)};
  const Plane to_luma{destination, static_cast<int>(width), static_cast<int>(height)};
  const int from_chroma_width = from_luma.width / 2;
  const int from_chroma_height = from_luma.height / 2;
  const int to_chroma_width = to_luma.width / 2;
  const int to_chroma_height = to_luma.height / 2;
  const Plane from_u{scratch_.get() + frame_bytes, from_chroma_width, from_chroma_height};
  const Plane from_v{from_u.data + source_luma / 4, from_chroma_width, from_chroma_height};
  const Plane to_u{from_v.data + source_luma / 4, to_chroma_width, to_chroma_height};
  const Plane to_v{to_u.data + sample_luma / 4, to_chroma_width, to_chroma_height};

  Scale(from_luma, to_luma);
  libyuv::SplitUVPlane(scratch_.get() + source_luma, from_luma.width, from_u.data,
                       from_chroma_width, from_v.data, from_chroma_width, from_chroma_width,
                       from_chroma_height);
  Scale(from_u, to_u);
  Scale(from_v, to_v);
  libyuv::MergeUVPlane(to_u.data, to_chroma_width, to_v.data, to_chroma_width,
                       destination + sample_luma, to_luma.width, to_chroma_width, to_chroma_height);
  return true;
}

}  // namespace zarn
