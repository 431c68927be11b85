// A 4K60 camera published from the benchmark's own process: one thread sends
// the test card as NV12 with zarn_camera_send at the camera's rate, each frame
// stamped with its number, and notes when each send returned; the camera
// client reads the samples through the registered camera library, as
// zarn-capture does, and knows each frame by its stamp.
// - Figure/EndToEnd/4K60 in process: 20 s (ZARN_BENCH_SECONDS to change),
//   the client requesting back to back: frames sent, delivered, lost (bar
//   1 %), duplicated (bar 0), the sender's CPU per frame, and the latency
//   from a send's return to the sample in the client's hand.
// - Subject/Latency/4K: that latency's p50 over 10 s, the client's request
//   waiting on the camera for the next frame, as zarn-capture's and the
//   camera service's do; against Reference/Latency/4K, Send NV12/4K's reference (one
//   memcpy of the frame into four rotating frame buffers). The bar is the
//   reference plus 1 ms (max_excess_ms).
// Each takes its whole stream, so it runs once whatever the repetitions
// asked for.
#include <time.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/four_frame_copy.h"
#include "bench/stamped_stream.h"
#include "client/camera_client.h"
#include "platform/wide_text.h"
#include "protocol/channel_layout.h"
#include "protocol/video_mode.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"
#include "zarn/zarn_producer.h"

namespace {

using zarn::bench::Milliseconds;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint32_t kFps = 60;
constexpr char kName[] = "Zarn in-process bench";
constexpr std::uint32_t kLatencySeconds = 10;

std::chrono::nanoseconds ThreadCpuTime() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// What the sending thread did.
struct Sending {
  zarn::bench::Sends sends;
  std::chrono::nanoseconds cpu{};
  std::string error;  // empty when every send succeeded
};

// Sends `frames` test-card frames stamped 0 onward at the camera's rate,
// frame n n periods after the first; sets `fed` once done. The schedule is
// the feed's own, so that the warm-up's sends and the client's start do not
// make its first frames a burst.
void SendStamped(zarn_camera* camera, std::uint32_t frames, Sending* sending,
                 std::atomic<bool>* fed) {
  std::vector<std::uint8_t> card(zarn::Nv12FrameSize(kWidth, kHeight));
  zarn::tools::DrawTestCard(0, card.data(), kWidth, kHeight);
  const auto cpu_before = ThreadCpuTime();
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t number = 0; number < frames; ++number) {
    std::this_thread::sleep_until(start + number * std::chrono::nanoseconds(1'000'000'000 / kFps));
    zarn::tools::DrawFrameStamp(number, card.data(), kWidth, kHeight);
    if (zarn_camera_send(camera, card.data(), card.size(), 0) != ZARN_OK) {
      sending->error = zarn_last_error();
      break;
    }
    sending->sends[number] = zarn::bench::StreamClock::now();
  }
  sending->cpu = ThreadCpuTime() - cpu_before;
  *fed = true;
}

std::nullopt_t Skip(benchmark::State& state, const std::string& reason) {
  state.SkipWithError(reason.c_str());
  return std::nullopt;
}

// Streams `frames` frames to the client, which asks back to back, and sets
// the stream's counters; the latency's p50 in milliseconds, nothing (with the
// error set) when the stream failed.
std::optional<double> Stream(benchmark::State& state, std::uint32_t frames) {
  zarn::bench::BenchProcess registration(ZARN_REGSVR_PATH, {ZARN_CAMERA_PATH}, -1, -1);
  if (registration.Wait() != 0) return Skip(state, "zarn-regsvr failed");
  zarn_camera* opened = nullptr;
  if (zarn_camera_open(kWidth, kHeight, kFps, kName, ZARN_FORMAT_NV12, &opened) != ZARN_OK) {
    return Skip(state, zarn_last_error());
  }
  const std::unique_ptr<zarn_camera, decltype(&zarn_camera_close)> camera(opened,
                                                                          zarn_camera_close);
  // A frame without a stamp in every slot first: the first write into a
  // slot's pages costs many times a copy.
  const std::vector<std::uint8_t> plain(zarn::Nv12FrameSize(kWidth, kHeight), 0x80);
  for (std::uint32_t slot = 0; slot < zarn::kSlotCount; ++slot) {
    zarn_camera_send(camera.get(), plain.data(), plain.size(), 0);
  }
  zarn::client::CameraClient client;
  std::string error;
  // The stream's first sample is taken before the feed begins, as a host's
  // warm-up frames are: a stream's start is not what is measured.
  if (!client.Open(zarn::platform::Utf8ToWide(kName), &error) || !client.Start(&error) ||
      !client.ReadFrame([](const zarn::client::FrameView&) {}, &error)) {
    return Skip(state, "the camera did not open: " + error);
  }
  Sending sending;
  std::atomic<bool> fed{false};
  std::thread sender(SendStamped, camera.get(), frames, &sending, &fed);
  std::vector<zarn::bench::Arrival> arrivals;
  const bool read = zarn::bench::ReadStream(client, frames, fed, &arrivals, &error);
  sender.join();
  if (!read) return Skip(state, error);
  if (!sending.error.empty()) return Skip(state, sending.error);
  state.counters["sender_cpu_ms_per_frame"] = Milliseconds(sending.cpu) / frames;
  return zarn::bench::CountArrivals(state, sending.sends, arrivals);
}

void EndToEnd(benchmark::State& state) {
  const std::uint32_t frames = zarn::bench::BenchSeconds(20) * kFps;
  for (auto _ : state) Stream(state, frames);
}

void Latency(benchmark::State& state) {
  for (auto _ : state) {
    const auto p50 = Stream(state, kLatencySeconds * kFps);
    if (!p50) break;
    state.SetIterationTime(*p50 / 1000);
  }
  state.counters["max_excess_ms"] = 1;
}

}  // namespace

int main(int argc, char** argv) {
  zarn::bench::RegisterStreamingRun("Figure/EndToEnd/4K60 in process", EndToEnd);
  benchmark::RegisterBenchmark("Subject/Latency/4K", Latency)
      ->Iterations(1)
      ->Repetitions(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reference/Latency/4K", zarn::bench::CopyIntoFourFrames, kWidth,
                               kHeight)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return zarn::bench::RunBenchmarks(argc, argv);
}
