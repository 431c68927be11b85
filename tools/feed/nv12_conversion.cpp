// Each input format's way to NV12 through libyuv, with the plane offsets of
// packed frames worked out here.
#include "tools/feed/nv12_conversion.h"

#include <libyuv.h>

#include <cstring>

namespace zarn::tools {
namespace {

// Plane pointers of an I420 frame laid out as Y, U, V, rows packed.
struct I420Planes {
  const std::uint8_t* y;
  const std::uint8_t* u;
  const std::uint8_t* v;
};

// `chroma_size` is the byte count of one chroma plane, so the same split serves 4:2:0, 4:2:2 and
// 4:4:4. A 4x2 frame has 8 luma bytes; in 4:2:0 each chroma plane holds 2, which puts U at offset
// 8 and V at 10. The pointers borrow from `frame` and are valid only as long as it is.
I420Planes PlanarFrame(const std::uint8_t* frame, std::uint32_t width, std::uint32_t height,
                       std::size_t chroma_size) {
  const std::size_t luma = std::size_t{width} * height;
  return {frame, frame + luma, frame + luma + chroma_size};
}

// Shared by raw I420, Y4M 4:2:0 and the second step of packed RGB. Sizes must be even: the chroma
// strides and the V offset come from halving width and height, and an odd size would drop a column
// or row.
void I420FrameToNv12(const std::uint8_t* frame, int width, int height, std::uint8_t* nv12) {
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const I420Planes planes = PlanarFrame(frame, w, h, std::size_t{w / 2} * (h / 2));
  libyuv::I420ToNV12(planes.y, width, planes.u, width / 2, planes.v, width / 2, nv12, width,
                     nv12 + std::size_t{w} * h, width, width, height);
}

}  // namespace

std::optional<RawFormat> ParseRawFormat(std::string_view name) {
  // Names match exactly, case included, with no trimming and no aliases.
  if (name == "nv12") return RawFormat::kNv12;
  if (name == "i420") return RawFormat::kI420;
  if (name == "yuyv") return RawFormat::kYuyv;
  if (name == "rgb24") return RawFormat::kRgb24;
  if (name == "bgr24") return RawFormat::kBgr24;
  if (name == "rgba") return RawFormat::kRgba;
  return std::nullopt;
}

std::size_t Nv12FrameSize(std::uint32_t width, std::uint32_t height) {
  // Widening to size_t first keeps the product out of 32-bit arithmetic, and multiplying by 3
  // before halving loses nothing for even sizes: 2x2 gives 4 * 3 / 2 = 6 bytes.
  return std::size_t{width} * height * 3 / 2;
}

std::size_t RawFrameSize(RawFormat format, std::uint32_t width, std::uint32_t height) {
  const std::size_t pixels = std::size_t{width} * height;
  switch (format) {
    case RawFormat::kNv12:
    case RawFormat::kI420: return pixels * 3 / 2;
    case RawFormat::kYuyv: return pixels * 2;
    case RawFormat::kRgb24:
    case RawFormat::kBgr24: return pixels * 3;
    case RawFormat::kRgba: return pixels * 4;
  }
  // Reached only by a value that is none of the enumerators; each named format returns above.
  return 0;
}

void RawToNv12(RawFormat format, const std::uint8_t* source, std::uint32_t width,
               std::uint32_t height, std::uint8_t* nv12, std::vector<std::uint8_t>* scratch) {
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // The interleaved chroma plane starts right after the luma and has h / 2 rows of w bytes, each
  // row holding w / 2 U,V pairs. Its stride is therefore w, not w / 2.
  std::uint8_t* uv = nv12 + std::size_t{width} * height;
  switch (format) {
    case RawFormat::kNv12:
      libyuv::CopyPlane(source, w, nv12, w, w, h);
      libyuv::CopyPlane(source + std::size_t{width} * height, w, uv, w, w, h / 2);
      return;
    case RawFormat::kI420:
      I420FrameToNv12(source, w, h, nv12);
      return;
    case RawFormat::kYuyv:
      // Source strides are in bytes, so a packed row is the width times the bytes per pixel: 2
      // here, 3 for RGB and 4 for RGBA.
      libyuv::YUY2ToNV12(source, w * 2, nv12, w, uv, w, w, h);
      return;
    case RawFormat::kRgb24:
    case RawFormat::kBgr24: {
      // libyuv has no packed-RGB-to-NV12 in every release Debian carries: go
      // through I420.
      scratch->resize(Nv12FrameSize(width, height));
      // An I420 frame takes as many bytes as an NV12 one, so the NV12 size set above fits all
      // three planes.
      std::uint8_t* y = scratch->data();
      std::uint8_t* u = y + std::size_t{width} * height;
      std::uint8_t* v = u + std::size_t{width / 2} * (height / 2);
      if (format == RawFormat::kRgb24) {
        libyuv::RAWToI420(source, w * 3, y, w, u, w / 2, v, w / 2, w, h);
      } else {
        libyuv::RGB24ToI420(source, w * 3, y, w, u, w / 2, v, w / 2, w, h);
      }
      I420FrameToNv12(scratch->data(), w, h, nv12);
      return;
    }
    case RawFormat::kRgba:
      libyuv::ABGRToNV12(source, w * 4, nv12, w, uv, w, w, h);
      return;
  }
}

void Y4mToNv12(Y4mChroma chroma, const std::uint8_t* planes, std::uint32_t width,
               std::uint32_t height, std::uint8_t* nv12) {
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  std::uint8_t* uv = nv12 + std::size_t{width} * height;
  switch (chroma) {
    case Y4mChroma::k420:
      I420FrameToNv12(planes, w, h, nv12);
      return;
    case Y4mChroma::k422: {
      // 4:2:2 halves chroma in width only, so each chroma plane is width / 2 by the full height: 4
      // bytes for a 4x2 frame, with U at 8 and V at 12.
      const I420Planes p = PlanarFrame(planes, width, height, std::size_t{width / 2} * height);
      // libyuv interleaves 4:2:2 only as V,U here; handing it the planes
      // swapped yields U,V.
      libyuv::I422ToNV21(p.y, w, p.v, w / 2, p.u, w / 2, nv12, w, uv, w, w, h);
      return;
    }
    case Y4mChroma::k444: {
      const I420Planes p = PlanarFrame(planes, width, height, std::size_t{width} * height);
      libyuv::I444ToNV12(p.y, w, p.u, w, p.v, w, nv12, w, uv, w, w, h);
      return;
    }
    case Y4mChroma::kMono:
      libyuv::CopyPlane(planes, w, nv12, w, w, h);
      // A mono frame has no chroma bytes to read; 128 is the neutral value for both U and V, which
      // leaves the picture grey.
      libyuv::SetPlane(uv, w, w, h / 2, 128);
      return;
  }
}

}  // namespace zarn::tools
