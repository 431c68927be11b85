// zarn-capture's Y4M output: the captured NV12 frames as a YUV4MPEG2 stream
// that ffmpeg, mpv and our own Y4M reader play or read directly.
//
// The stream is 4:2:0 ("C420jpeg"), progressive, square pixels, at the
// camera's whole frame rate. NV12 is split into I420 planes by libyuv.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace zarn::tools {

class Y4mWriter {
 public:
  // Writes to `output`, a file or standard output it does not own. A size
  // that is odd or empty is written by no method (see nv12_frame.h).
  Y4mWriter(std::FILE* output, std::uint32_t width, std::uint32_t height, std::uint32_t fps);

  // Writes the stream header unless already written, so that a capture of no
  // frames still leaves a valid stream. False when the output fails or the
  // size cannot be written.
  bool WriteHeader();

  // Writes one NV12 frame (header first if needed) and flushes it, so that a
  // reader on a pipe sees each frame as it comes. False when the output fails
  // or `nv12` holds less than a whole frame of the writer's size.
  bool WriteFrame(std::span<const std::uint8_t> nv12);

 private:
  std::FILE* output_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t fps_;
  bool header_written_ = false;
  std::vector<std::uint8_t> planes_;
};

}  // namespace zarn::tools
