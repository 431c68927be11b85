#include "camera/frame_scaler.h"

#include <new>

#include "protocol/nv12_black.h"

namespace zarn {

bool FrameScaler::Fill(const Channel& channel, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* destination) {
  const VideoMode mode = channel.mode();
  const std::size_t frame_bytes = FrameSize(mode);
  if (frame_bytes_ < frame_bytes) {
    frame_.reset(new (std::nothrow) std::uint8_t[frame_bytes]);
    frame_bytes_ = frame_ ? frame_bytes : 0;
  }
  // Without a frame to scale from, the sample is black, as it is without a new frame.
  if (!frame_ || !channel.Fill(frame_.get(), static_cast<std::uint32_t>(frame_bytes)) ||
      !scaler_.Scale(frame_.get(), mode.width, mode.height, destination, width, height)) {
    WriteNv12Black(destination, Nv12FrameSize(width, height));
    return false;
  }
  return true;
}

}  // namespace zarn
