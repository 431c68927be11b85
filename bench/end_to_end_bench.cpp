// The whole road at 4K60: zarn-feed | zarn-camera-host, with the camera client
// requesting samples back to back, for 20 seconds (ZARN_BENCH_SECONDS to
// change). Reports the frames written, delivered, lost and duplicated, the
// host's and the feeder's CPU per frame, and the latency from the feeder's
// write to the sample in the client's hand.
//
// The test card stamps each frame with its number, so the client knows which
// frame it holds. When each frame was written is seen on the pipe itself: the
// benchmark holds a read end it never reads from and notes when the pipe turns
// readable, that is when the frame's first bytes have gone in. Frames are due
// a period apart, so once a frame has been seen the pipe is ignored for half
// a period, long enough for the host to take the frame and short enough not
// to miss the next one; a count that does not match the frames written says
// the watch lost step, and no latency is reported.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "tools/capture/camera_client.h"
#include "tools/common/frame_stamp.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarn::bench::BenchProcess;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint32_t kFps = 60;
constexpr Clock::duration kPeriod = std::chrono::microseconds(1'000'000 / kFps);

std::uint32_t Seconds() {
  const char* text = std::getenv("ZARN_BENCH_SECONDS");
  const long seconds = text != nullptr ? std::atol(text) : 0;
  return seconds > 0 ? static_cast<std::uint32_t>(seconds) : 20;
}

// When each frame's first bytes reached the pipe, until its writers are gone.
std::vector<Clock::time_point> WatchFrameStarts(int pipe_read) {
  std::vector<Clock::time_point> starts;
  for (;;) {
    pollfd watch{pipe_read, POLLIN, 0};
    if (poll(&watch, 1, -1) < 0) continue;
    if ((watch.revents & POLLIN) == 0) return starts;  // no writer left
    const Clock::time_point start = Clock::now();
    if ((watch.revents & POLLHUP) != 0) return starts;
    starts.push_back(start);
    std::this_thread::sleep_until(start + kPeriod / 2);
  }
}

// The frame stamp of a sample; nothing for a black or unreadable one.
std::optional<std::uint32_t> SampleStamp(IMFSample* sample) {
  zarn::ComPtr<IMFMediaBuffer> buffer;
  BYTE* data = nullptr;
  DWORD max_length = 0, length = 0;
  if (FAILED(sample->GetBufferByIndex(0, buffer.Put())) ||
      FAILED(buffer->Lock(&data, &max_length, &length))) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> stamp;
  if (length >= std::size_t{kWidth} * kHeight * 3 / 2) {
    stamp = zarn::tools::DecodeFrameStamp(data, kWidth, kHeight);
  }
  buffer->Unlock();
  return stamp;
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

void EndToEnd(benchmark::State& state) {
  const std::uint32_t frames = Seconds() * kFps;
  BenchProcess registration(ZARN_REGSVR_PATH, {ZARN_CAMERA_PATH}, -1, -1);
  if (registration.Wait() != 0) return state.SkipWithError("zarn-regsvr failed");

  for (auto _ : state) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
    BenchProcess host(ZARN_CAMERA_HOST_PATH,
                      {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                       "--fps", std::to_string(kFps), "--name", "Zarn bench"},
                      pipe_ends[0], -1);
    zarn::tools::CameraClient client;
    std::string error;
    if (!host.started() ||
        !zarn::bench::WaitForPublishedCamera(host.pid(), std::chrono::seconds(10)) ||
        !client.Open(L"Zarn bench", &error) || !client.Start(&error)) {
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      return state.SkipWithError(("the camera did not open: " + error).c_str());
    }

    std::vector<Clock::time_point> starts;
    std::thread watch([&] { starts = WatchFrameStarts(pipe_ends[0]); });
    BenchProcess feeder(ZARN_FEED_PATH,
                        {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                         "--fps", std::to_string(kFps), "--frames", std::to_string(frames)},
                        -1, pipe_ends[1]);
    close(pipe_ends[1]);
    std::atomic<bool> fed{false};
    int feeder_exit = -1;
    std::chrono::nanoseconds feeder_cpu{}, host_cpu{};
    std::thread feeding([&] {
      feeder_exit = feeder.Wait(&feeder_cpu);
      fed = true;
    });

    // Back to back until the last frame has come or the feed has ended a
    // moment ago.
    std::vector<std::pair<std::uint32_t, Clock::time_point>> delivered;
    Clock::time_point fed_at{};
    while (delivered.empty() || delivered.back().first + 1 < frames) {
      if (fed && fed_at == Clock::time_point{}) fed_at = Clock::now();
      if (fed && Clock::now() - fed_at > std::chrono::milliseconds(200)) break;
      zarn::ComPtr<IMFSample> sample;
      if (!client.NextSample(&sample, &error)) break;
      const Clock::time_point in_hand = Clock::now();
      if (const auto stamp = SampleStamp(sample.Get())) delivered.emplace_back(*stamp, in_hand);
    }
    feeding.join();
    watch.join();
    close(pipe_ends[0]);
    client.Close();
    const int host_exit = host.Wait(&host_cpu);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    if (feeder_exit != 0 || host_exit != 0) {
      return state.SkipWithError("the feeder or the host failed");
    }

    std::vector<bool> seen(frames, false);
    std::vector<double> latencies;
    std::uint32_t distinct = 0, duplicated = 0;
    for (const auto& [stamp, in_hand] : delivered) {
      if (stamp >= frames) return state.SkipWithError("a sample carried an unknown frame");
      if (seen[stamp]) {
        ++duplicated;
        continue;
      }
      seen[stamp] = true;
      ++distinct;
      if (starts.size() == frames) latencies.push_back(Milliseconds(in_hand - starts[stamp]));
    }
    const double lost = frames - distinct;
    state.counters["written"] = frames;
    state.counters["delivered"] = distinct;
    state.counters["lost"] = lost;
    state.counters["lost_percent"] = 100 * lost / frames;
    state.counters["max_lost_percent"] = 1;
    state.counters["duplicated"] = duplicated;
    state.counters["max_duplicated"] = 0;
    state.counters["host_cpu_ms_per_frame"] = Milliseconds(host_cpu) / frames;
    state.counters["feeder_cpu_ms_per_frame"] = Milliseconds(feeder_cpu) / frames;
    if (starts.size() != frames) {
      return state.SkipWithError(("the pipe watch saw " + std::to_string(starts.size()) +
                                  " frame starts for " + std::to_string(frames) + " frames")
                                     .c_str());
    }
    state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
    state.counters["max_latency_p50_ms"] = 3;
    state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Figure/EndToEnd/4K60", EndToEnd)
      ->Iterations(1)
      ->Repetitions(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
