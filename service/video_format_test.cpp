/*
 * Checks the format and buffer parameters by building them in a stack buffer and reading them
 * back, with no PipeWire session needed. Formats go through ParseFormat and SPA's own parser, so a
 * mistake shared by the builder and ParseFormat can still show.
 */
#include "service/video_format.h"

#include <gtest/gtest.h>
#include <spa/param/video/format-utils.h>

#include <cstdint>

namespace zarn::service {
namespace {

// What the service offers is what a consumer negotiating it gets back: the
// mode, in the camera's colour encoding.
TEST(VideoFormatTest, OfferedFormatParsesBackToTheModeInTheCamerasColourEncoding) {
  // 642x482 is even but no multiple of four, so a parity check stricter than NV12 needs would fail
  // here.
  constexpr VideoMode kModes[] = {
      {320, 240, 1}, {642, 482, 25}, {1920, 1080, 30}, {3840, 2160, 60}};
  for (const VideoMode& mode : kModes) {
    std::uint8_t space[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space, sizeof(space));
    const spa_pod* format = BuildEnumFormat(&builder, mode);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(ParseFormat(format), mode) << mode.width << "x" << mode.height;
    spa_video_info_raw info{};
    ASSERT_GE(spa_format_video_raw_parse(format, &info), 0);
    // The expected colours are spelled out instead of taken from kCameraColour, so changing the
    // camera's encoding fails this test until it is updated too.
    EXPECT_EQ(info.color_matrix, SPA_VIDEO_COLOR_MATRIX_BT601);
    EXPECT_EQ(info.color_range, SPA_VIDEO_COLOR_RANGE_16_235);
    EXPECT_EQ(info.color_primaries, SPA_VIDEO_COLOR_PRIMARIES_BT709);
    EXPECT_EQ(info.transfer_function, SPA_VIDEO_TRANSFER_SRGB);
  }
}

TEST(VideoFormatTest, FormatsTheServiceCannotFillAreRefused) {
  struct Case {
    const char* name;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
  };
  // Each row departs from an acceptable 640x480 NV12 format in one respect, so a refusal points at
  // the check that made it.
  constexpr Case kCases[] = {
      {"another pixel format", SPA_VIDEO_FORMAT_YUY2, 640, 480},
      {"odd width", SPA_VIDEO_FORMAT_NV12, 641, 480},
      {"odd height", SPA_VIDEO_FORMAT_NV12, 640, 481},
      {"no size", SPA_VIDEO_FORMAT_NV12, 0, 0},
  };
  for (const Case& test : kCases) {
    std::uint8_t space[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space, sizeof(space));
    spa_video_info_raw info{};
    info.format = static_cast<spa_video_format>(test.format);
    info.size = spa_rectangle{test.width, test.height};
    info.framerate = spa_fraction{30, 1};
    // SPA's builder is used because BuildEnumFormat can only write NV12 and could not produce the
    // first case.
    const spa_pod* format = spa_format_video_raw_build(&builder, SPA_PARAM_Format, &info);
    EXPECT_FALSE(ParseFormat(format)) << test.name;
  }
  EXPECT_FALSE(ParseFormat(nullptr));
}

TEST(VideoFormatTest, BuffersCarryOneFrameWithRowsWidthApart) {
  std::uint8_t space[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, space, sizeof(space));
  // A width that is no multiple of four shows up padding: rows aligned to 16 bytes would be 656
  // apart, not 642.
  const spa_pod* buffers = BuildBuffers(&builder, {642, 482, 30});
  ASSERT_NE(buffers, nullptr);
  // Starting from 0 keeps a value that was never filled in from passing the comparisons below.
  std::int32_t blocks = 0, size = 0, stride = 0;
  ASSERT_GE(
      spa_pod_parse_object(buffers, SPA_TYPE_OBJECT_ParamBuffers, nullptr, SPA_PARAM_BUFFERS_blocks,
                           SPA_POD_Int(&blocks), SPA_PARAM_BUFFERS_size, SPA_POD_Int(&size),
                           SPA_PARAM_BUFFERS_stride, SPA_POD_Int(&stride)),
      0);
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(static_cast<std::size_t>(size), Nv12FrameSize(642, 482));
  EXPECT_EQ(stride, 642);
}

}  // namespace
}  // namespace zarn::service
