// Writing the Y4M stream: header once, then per frame a FRAME line and the
// I420 planes libyuv splits out of NV12.
#include "tools/capture/y4m_writer.h"

#include <libyuv.h>

#include "protocol/video_mode.h"
#include "tools/capture/nv12_frame.h"

namespace zarn::tools {

// Turns NV12 frames into the stream through planes_, one buffer sized here and reused for each
// frame. WriteFrame checks its input, lets WriteHeader put the header out once, then splits,
// writes and flushes. With an odd or empty size planes_ stays empty, and both methods return false
// before output.
Y4mWriter::Y4mWriter(std::FILE* output, std::uint32_t width, std::uint32_t height,
                     std::uint32_t fps)
    : output_(output),
      width_(width),
      height_(height),
      fps_(fps),
      planes_(WritableNv12Size(width, height) ? Nv12FrameSize(width, height) : 0) {}

bool Y4mWriter::WriteHeader() {
  if (header_written_) return true;
  if (!WritableNv12Size(width_, height_)) return false;
  if (std::fprintf(output_, "YUV4MPEG2 W%u H%u F%u:1 Ip A1:1 C420jpeg\n", width_, height_, fps_) <
      0) {
    return false;
  }
  header_written_ = true;
  return std::fflush(output_) == 0;
}

bool Y4mWriter::WriteFrame(std::span<const std::uint8_t> nv12) {
  // The frame is checked first, so a refused one does not even cause a header.
  if (!WholeNv12Frame(nv12, width_, height_) || !WriteHeader()) return false;
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  const std::size_t luma = std::size_t{width_} * height_;
  std::uint8_t* u = planes_.data() + luma;
  // At 322x242 luma is 77924 bytes, so U starts at 77924 and V at 97405.
  std::uint8_t* v = u + luma / 4;
  libyuv::NV12ToI420(nv12.data(), w, nv12.data() + luma, w, planes_.data(), w, u, w / 2, v, w / 2,
                     w, h);
  static constexpr char kFrameLine[] = "FRAME\n";
  if (std::fwrite(kFrameLine, 1, sizeof(kFrameLine) - 1, output_) != sizeof(kFrameLine) - 1 ||
      std::fwrite(planes_.data(), 1, planes_.size(), output_) != planes_.size()) {
    return false;
  }
  return std::fflush(output_) == 0;
}

}  // namespace zarn::tools
