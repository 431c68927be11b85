// Nv12Scaler: one NV12 frame scaled to another size with libyuv.
//
// Bilinear, plane by plane: libyuv's box filter and its interleaved-chroma
// scaler round a flat area off by one or two on some size pairs, which would
// turn black grey. So the chroma is split into U and V planes, each scaled,
// and merged again; the scratch planes are kept between frames.
//
// Used by the camera library for samples of another size than the mode, and
// by the camera service for consumers that keep the size they negotiated.
//
// Threads: one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarn {

class Nv12Scaler {
 public:
  // Scales `from`, an NV12 frame of `from_width` x `from_height`, into `to`,
  // one of `to_width` x `to_height` (sizes even and at most 3840 x 2160, rows
  // as wide as the frame, chroma after luma). False, with nothing written,
  // when no scratch memory can be had.
  bool Scale(const std::uint8_t* from, std::uint32_t from_width, std::uint32_t from_height,
             std::uint8_t* to, std::uint32_t to_width, std::uint32_t to_height);

 private:
  std::unique_ptr<std::uint8_t[]> scratch_;  // the U and V planes of both frames
  std::size_t scratch_bytes_ = 0;
};

}  // namespace zarn
