// What zarn_camera_send costs for a 1080p and a 4K RGB frame, set against
// libyuv's own RGB-to-NV12 conversion of the same frame plus one write of the
// packet to a pipe, in the same run. Both sides write into a pipe of the same
// (largest allowed) size drained as fast as it is read: for send, a stand-in
// host that publishes its camera and throws its input away; for the
// reference, `cat > /dev/null`.
// The bar: send at most 1.5 times the reference.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "producer/packet_buffer.h"
#include "producer/zarn_producer.h"
#include "protocol/video_mode.h"

namespace {

struct Size {
  std::uint32_t width, height;
};

std::vector<std::uint8_t> RgbFrame(Size size) {
  std::vector<std::uint8_t> frame(std::size_t{size.width} * size.height * 3);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : frame) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return frame;
}

void BM_Send(benchmark::State& state, Size size) {
  setenv("ZARN_CAMERA_HOST", ZARN_BENCH_DRAINING_HOST_PATH, 1);
  zarn_camera* camera = nullptr;
  if (zarn_camera_open(size.width, size.height, 60, "Bench", ZARN_FORMAT_RGB, &camera) != ZARN_OK) {
    state.SkipWithError(zarn_last_error());
    return;
  }
  const auto frame = RgbFrame(size);
  for (auto _ : state) {
    if (zarn_camera_send(camera, frame.data(), frame.size(), 0) != ZARN_OK) {
      state.SkipWithError(zarn_last_error());
      break;
    }
  }
  zarn_camera_close(camera);
  state.counters["max_ratio"] = 1.5;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

void BM_LibyuvAndWrite(benchmark::State& state, Size size) {
  zarn::platform::ChildOptions streams;
  streams.input = zarn::platform::ChildStream::kPipe;
  streams.large_input = true;
  streams.output = zarn::platform::ChildStream::kNull;
  std::string error;
  const auto drain = zarn::platform::ChildProcess::Start("/bin/cat", {}, streams, &error);
  if (!drain) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto frame = RgbFrame(size);
  const int w = static_cast<int>(size.width);
  const int h = static_cast<int>(size.height);
  std::vector<std::uint8_t> i420(zarn::Nv12FrameSize(size.width, size.height));
  zarn::producer::PacketBuffer packet(static_cast<std::uint32_t>(i420.size()));
  std::uint8_t* y = i420.data();
  std::uint8_t* u = y + std::size_t{size.width} * size.height;
  std::uint8_t* v = u + i420.size() / 6;
  std::uint8_t* nv12 = packet.payload();
  std::uint64_t index = 0;
  for (auto _ : state) {
    // libyuv's road from R,G,B bytes to NV12 in the release Debian carries.
    libyuv::RAWToI420(frame.data(), w * 3, y, w, u, w / 2, v, w / 2, w, h);
    libyuv::I420ToNV12(y, w, u, w / 2, v, w / 2, nv12, w,
                       nv12 + std::size_t{size.width} * size.height, w, w, h);
    drain->Write(packet.Seal(index++), packet.size());
  }
  drain->Wait();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

constexpr Size k1080p{1920, 1080};
constexpr Size k4K{3840, 2160};

}  // namespace

// scripts/bench pairs each Subject with the Reference of the same row.
BENCHMARK_CAPTURE(BM_Send, 1080p, k1080p)
    ->Name("Subject/Send RGB/1080p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LibyuvAndWrite, 1080p, k1080p)
    ->Name("Reference/Send RGB/1080p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Send, 4K, k4K)
    ->Name("Subject/Send RGB/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LibyuvAndWrite, 4K, k4K)
    ->Name("Reference/Send RGB/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

BENCHMARK_MAIN();
