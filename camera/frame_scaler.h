// FrameScaler: the channel's frames at another size, for a stream whose app
// made one of the other advertised sizes current.
//
// The channel holds frames of the host's mode only. A sample of another size
// gets the newest frame copied into a scratch frame of the mode and scaled
// into the sample (camera/nv12_scaler.h); with no new frame it gets black,
// written directly: luma 0, chroma 128. The scratch is kept between samples.
//
// Threads: one caller at a time (the stream calls it under its mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera/nv12_scaler.h"
#include "channel/channel.h"

namespace zarn {

class FrameScaler {
 public:
  // Fills `destination`, one NV12 frame of `width` x `height` (even sizes,
  // rows of `width` bytes, chroma after luma), with the channel's newest
  // unconsumed frame scaled to that size and returns true, or writes black
  // and returns false: when there is no new frame, and when no scratch frame
  // can be had (the channel is then left as it is). As Channel::Fill, it
  // records the frame as consumed.
  bool Fill(const Channel& channel, std::uint32_t width, std::uint32_t height,
            std::uint8_t* destination);

 private:
  std::unique_ptr<std::uint8_t[]> frame_;  // one frame of the mode last scaled from
  std::size_t frame_bytes_ = 0;
  Nv12Scaler scaler_;
};

}  // namespace zarn
