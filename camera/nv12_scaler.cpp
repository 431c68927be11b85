/*
 * Resizes the luma straight from input to output, while the interleaved chroma goes by way of
 * scratch memory: split into U and V, each plane scaled, then merged behind the output's luma. The
 * scratch buffer grows when a pair of sizes needs more than it holds and is otherwise reused, so
 * calls on one object must not overlap.
 */
#include "camera/nv12_scaler.h"

#include <new>

#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace zarn {
namespace {

// One plane of `width` x `height` bytes in rows of `width`.
void ScalePlane(const std::uint8_t* from, int from_width, int from_height, std::uint8_t* to,
                int to_width, int to_height) {
  libyuv::ScalePlane(from, from_width, from_width, from_height, to, to_width, to_width, to_height,
                     libyuv::kFilterBilinear);
}

}  // namespace

bool Nv12Scaler::Scale(const std::uint8_t* from, std::uint32_t from_width,
                       std::uint32_t from_height, std::uint8_t* to, std::uint32_t to_width,
                       std::uint32_t to_height) {
  const std::size_t from_luma = std::size_t{from_width} * from_height;
  const std::size_t to_luma = std::size_t{to_width} * to_height;
  // A U or V plane is a quarter of its frame's luma, and both frames need the two: 320 x 240 to
  // 1280 x 720 takes 38400 + 460800 = 499200 bytes.
  const std::size_t needed = from_luma / 2 + to_luma / 2;
  if (scratch_bytes_ < needed) {
    scratch_.reset(new (std::nothrow) std::uint8_t[needed]);
    // After a failed allocation the old buffer is gone too; a size of 0 makes the next call try
    // again.
    scratch_bytes_ = scratch_ ? needed : 0;
  }
  if (!scratch_) return false;

  // Every size is at most 3840 x 2160, so the conversions to int are exact.
  const int from_y_width = static_cast<int>(from_width);
  const int from_y_height = static_cast<int>(from_height);
  const int to_y_width = static_cast<int>(to_width);
  const int to_y_height = static_cast<int>(to_height);
  const int from_uv_width = from_y_width / 2;
  const int from_uv_height = from_y_height / 2;
  const int to_uv_width = to_y_width / 2;
  const int to_uv_height = to_y_height / 2;
  std::uint8_t* const from_u = scratch_.get();
  std::uint8_t* const from_v = from_u + from_luma / 4;
  std::uint8_t* const to_u = from_v + from_luma / 4;
  std::uint8_t* const to_v = to_u + to_luma / 4;

  ScalePlane(from, from_y_width, from_y_height, to, to_y_width, to_y_height);
  libyuv::SplitUVPlane(from + from_luma, from_y_width, from_u, from_uv_width, from_v, from_uv_width,
                       from_uv_width, from_uv_height);
  ScalePlane(from_u, from_uv_width, from_uv_height, to_u, to_uv_width, to_uv_height);
  ScalePlane(from_v, from_uv_width, from_uv_height, to_v, to_uv_width, to_uv_height);
  libyuv::MergeUVPlane(to_u, to_uv_width, to_v, to_uv_width, to + to_luma, to_y_width, to_uv_width,
                       to_uv_height);
  return true;
}

}  // namespace zarn
