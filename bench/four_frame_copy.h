// The plainest way to put a frame where a reader finds it: one memcpy into the
// next of four frame buffers, as a producer fills the channel's four slots.
// The reference of what a send of an NV12 frame costs, and of how late its
// reader may have it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/channel_layout.h"
#include "protocol/video_mode.h"

namespace zarn::bench {

inline void CopyIntoFourFrames(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
  const std::size_t frame_bytes = Nv12FrameSize(width, height);
  const std::vector<std::uint8_t> frame(frame_bytes, 0x80);
  // Touched once, as the channel's slots are once a producer has run a while.
  std::vector<std::uint8_t> frames(frame_bytes * kSlotCount, 0);
  std::uint32_t slot = 0;
  for (auto _ : state) {
    std::memcpy(frames.data() + slot * frame_bytes, frame.data(), frame_bytes);
    benchmark::ClobberMemory();
    slot = (slot + 1) % kSlotCount;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame_bytes));
}

}  // namespace zarn::bench
