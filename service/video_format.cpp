/*
 * Translates between a video mode and the SPA parameters PipeWire negotiates with. The builders
 * write the offered format, the buffer layout and the header meta into the caller's memory.
 * ParseFormat goes the other way, turning a negotiated format back into a mode that BuildBuffers
 * can take. No state is kept between calls.
 */
#include "service/video_format.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>

#include "protocol/colour_encoding.h"

namespace zarn::service {
namespace {

// Consumers hold a few buffers while the service fills the next one, and one
// that died holds its few for seconds before they are taken back.
constexpr int kBuffersWanted = 8;
// With a single buffer, a consumer holding it would leave none to fill.
constexpr int kBuffersMin = 2;
constexpr int kBuffersMax = 16;

// The camera's colour encoding in SPA's values, as PipeWire's own camera
// sources declare theirs.
constexpr std::uint32_t kColourMatrix = kCameraColour.matrix == YuvMatrix::kBt601
                                            ? SPA_VIDEO_COLOR_MATRIX_BT601
                                            : SPA_VIDEO_COLOR_MATRIX_BT709;
constexpr std::uint32_t kColourRange = kCameraColour.range == YuvRange::kLimited
                                           ? SPA_VIDEO_COLOR_RANGE_16_235
                                           : SPA_VIDEO_COLOR_RANGE_0_255;
// Primaries and transfer function are written out rather than chosen like the matrix and range, so
// these asserts stop the build if kCameraColour moves away from them.
static_assert(kCameraColour.primaries == ColourPrimaries::kBt709);
constexpr std::uint32_t kColourPrimaries = SPA_VIDEO_COLOR_PRIMARIES_BT709;
static_assert(kCameraColour.transfer == TransferFunction::kSrgb);
constexpr std::uint32_t kTransferFunction = SPA_VIDEO_TRANSFER_SRGB;

}  // namespace

// Each property is a single value, not a choice, so negotiation can only settle on this mode; 30
// fps is offered as 30/1. The result is null when the builder's memory is too small and cannot
// grow.
const spa_pod* BuildEnumFormat(spa_pod_builder* builder, const VideoMode& mode) {
  const spa_rectangle size{mode.width, mode.height};
  const spa_fraction rate{mode.fps, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
      SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(kColourMatrix), SPA_FORMAT_VIDEO_colorRange,
      SPA_POD_Id(kColourRange), SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(kColourPrimaries),
      SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(kTransferFunction)));
}

// Luma and chroma share one block and one stride: at 642x482, packed NV12 takes 309,444 bytes of
// luma, then 154,722 of chroma. The data types form a mask with one bit per SPA type.
const spa_pod* BuildBuffers(spa_pod_builder* builder, const VideoMode& mode) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(kBuffersWanted, kBuffersMin, kBuffersMax), SPA_PARAM_BUFFERS_blocks,
      SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(FrameSize(mode))),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(mode.width)),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
}

const spa_pod* BuildHeaderMeta(spa_pod_builder* builder) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
      SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
}

std::optional<VideoMode> ParseFormat(const spa_pod* format) {
  std::uint32_t media_type = 0, media_subtype = 0;
  if (format == nullptr || spa_format_parse(format, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return std::nullopt;
  }
  // Zeroed so that a property the format lacks reads as 0: a missing size is refused below, a
  // missing rate becomes fps 0.
  spa_video_info_raw info{};
  // NV12 keeps one chroma pair for every 2x2 pixels, so an odd width or height has no whole chroma
  // plane.
  if (spa_format_video_raw_parse(format, &info) < 0 || info.format != SPA_VIDEO_FORMAT_NV12 ||
      info.size.width == 0 || info.size.height == 0 || info.size.width % 2 != 0 ||
      info.size.height % 2 != 0) {
    return std::nullopt;
  }
  // A consumer that names no rate leaves it 0/1; the camera's own rate stands.
  const std::uint32_t fps =
      info.framerate.denom != 0 ? info.framerate.num / info.framerate.denom : 0;
  // The division drops any fraction: 60/1 gives 60, 30000/1001 gives 29.
  return VideoMode{info.size.width, info.size.height, fps};
}

}  // namespace zarn::service
