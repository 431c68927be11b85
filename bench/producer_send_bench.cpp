// What zarn_camera_send costs with the camera published from this process,
// set against the plainest way to do the same work, in the same run:
// - an RGB frame at 1080p and 4K against libyuv's own RGB-to-NV12 conversion
//   of the same frame into a plain buffer of the same size (bar 1.15);
// - an NV12 frame at 4K against one memcpy of it into the next of four frame
//   buffers (bar 1.3).
// Every slot of the channel has held a frame before the timing starts, as the
// reference's buffers have been written before it.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

#include "bench/four_frame_copy.h"
#include "protocol/channel_layout.h"
#include "protocol/video_mode.h"
#include "zarn/zarn_producer.h"

namespace {

struct Size {
  std::uint32_t width, height;
};

std::vector<std::uint8_t> NoisyFrame(std::size_t bytes) {
  std::vector<std::uint8_t> frame(bytes);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : frame) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return frame;
}

std::size_t FrameBytes(zarn_pixel_format format, Size size) {
  const std::size_t pixels = std::size_t{size.width} * size.height;
  return format == ZARN_FORMAT_RGB ? pixels * 3 : zarn::Nv12FrameSize(size.width, size.height);
}

void Send(benchmark::State& state, zarn_pixel_format format, Size size, double max_ratio) {
  zarn_camera* camera = nullptr;
  if (zarn_camera_open(size.width, size.height, 60, "Bench", format, &camera) != ZARN_OK) {
    return state.SkipWithError(zarn_last_error());
  }
  const auto frame = NoisyFrame(FrameBytes(format, size));
  const auto send = [&] { return zarn_camera_send(camera, frame.data(), frame.size(), 0); };
  bool sent = true;
  for (std::uint32_t slot = 0; slot < zarn::kSlotCount && sent; ++slot) sent = send() == ZARN_OK;
  for (auto _ : state) {
    if (!sent || send() != ZARN_OK) {
      state.SkipWithError(zarn_last_error());
      break;
    }
  }
  zarn_camera_close(camera);
  state.counters["max_ratio"] = max_ratio;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

void LibyuvConversion(benchmark::State& state, Size size) {
  const auto frame = NoisyFrame(FrameBytes(ZARN_FORMAT_RGB, size));
  const int w = static_cast<int>(size.width);
  const int h = static_cast<int>(size.height);
  const std::size_t luma = std::size_t{size.width} * size.height;
  std::vector<std::uint8_t> i420(zarn::Nv12FrameSize(size.width, size.height));
  std::vector<std::uint8_t> nv12(i420.size(), 0);
  std::uint8_t* y = i420.data();
  std::uint8_t* u = y + luma;
  std::uint8_t* v = u + luma / 4;
  for (auto _ : state) {
    // libyuv's road from R,G,B bytes to NV12 in the release Debian carries.
    libyuv::RAWToI420(frame.data(), w * 3, y, w, u, w / 2, v, w / 2, w, h);
    libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, nv12.data(), w, nv12.data() + luma, w, w, h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

constexpr Size k1080p{1920, 1080};
constexpr Size k4K{3840, 2160};

using zarn::bench::CopyIntoFourFrames;

}  // namespace

// scripts/bench pairs each Subject with the Reference of the same row.
BENCHMARK_CAPTURE(Send, RGB_1080p, ZARN_FORMAT_RGB, k1080p, 1.15)
    ->Name("Subject/Send RGB/1080p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(LibyuvConversion, 1080p, k1080p)
    ->Name("Reference/Send RGB/1080p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, RGB_4K, ZARN_FORMAT_RGB, k4K, 1.15)
    ->Name("Subject/Send RGB/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(LibyuvConversion, 4K, k4K)
    ->Name("Reference/Send RGB/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Send, NV12_4K, ZARN_FORMAT_NV12, k4K, 1.3)
    ->Name("Subject/Send NV12/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(CopyIntoFourFrames, 4K, k4K.width, k4K.height)
    ->Name("Reference/Send NV12/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
