// The whole road at 4K60: zarn-feed | zarn-camera-host, with the camera client
// requesting samples back to back, for 20 seconds (ZARN_BENCH_SECONDS to
// change). Reports the frames written, delivered, lost and duplicated, the
// host's and the feeder's CPU per frame, and the latency from the feeder's
// write to the sample in the client's hand.
//
// The test card stamps each frame with its number, so the client knows which
// frame it holds. When each frame was written comes from strace, which starts
// the feeder and notes the time of each of its write calls: a call whose data
// begins with a packet header starts a frame, and the header's timestamp says
// which. Only those calls stop the feeder, for microseconds each. The host has
// taken a frame into each slot before the feed starts.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "client/camera_client.h"
#include "host/frame_intake.h"
#include "protocol/video_mode.h"
#include "tools/common/frame_stamp.h"

namespace {

using Clock = std::chrono::system_clock;  // strace's clock
using zarn::bench::BenchProcess;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint32_t kFrameBytes = zarn::Nv12FrameSize(kWidth, kHeight);
constexpr std::uint32_t kFps = 60;

// Per frame number, when the feeder's call that wrote its header began, from
// strace's log (-ttt -xx -s 16): lines such as
//   1700000000.123456 writev(1, [{iov_base="\x4d\x52...", iov_len=16}, ...
std::map<std::uint32_t, Clock::time_point> FrameWrites(const std::string& log) {
  static const std::regex kCall(
      R"(^(\d+)\.(\d{6}) \w+\(1, \[?(?:\{iov_base=)?"((?:\\x[0-9a-f]{2}){16}))");
  std::map<std::uint32_t, Clock::time_point> writes;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, kCall)) continue;
    std::uint8_t raw[sizeof(zarn::FramePacketHeader)];
    for (std::size_t i = 0; i < sizeof(raw); ++i) {
      raw[i] =
          static_cast<std::uint8_t>(std::stoul(match[3].str().substr(i * 4 + 2, 2), nullptr, 16));
    }
    zarn::FramePacketHeader header;
    std::memcpy(&header, raw, sizeof(header));
    if (header.magic != zarn::kPacketMagic) continue;
    // The feeder's timestamps are the frame's offset in 100 ns units.
    const auto number = static_cast<std::uint32_t>(
        std::llround(static_cast<double>(header.timestamp) * kFps / 1e7));
    writes[number] = Clock::time_point(std::chrono::seconds(std::stoll(match[1].str())) +
                                       std::chrono::microseconds(std::stoll(match[2].str())));
  }
  return writes;
}

// The frame stamp of a sample; nothing for a black or unreadable one.
std::optional<std::uint32_t> FrameStamp(const zarn::client::FrameView& frame) {
  if (frame.size < kFrameBytes) return std::nullopt;
  return zarn::tools::DecodeFrameStamp(frame.nv12, kWidth, kHeight);
}

template <typename Duration>
double Milliseconds(Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

// The child of `parent` (strace) that runs `program`, once it does; 0 after
// five seconds. strace starts children of its own to probe the kernel first.
pid_t ChildRunning(pid_t parent, const std::filesystem::path& program) {
  const std::string children =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int attempt = 0; attempt < 5000; ++attempt) {
    std::ifstream list(children);
    for (pid_t child = 0; list >> child;) {
      std::error_code error;
      const auto path =
          std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
      if (!error && std::filesystem::equivalent(path, program, error)) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// The CPU time of a running process; nothing once it has gone.
std::optional<std::chrono::nanoseconds> CpuTimeOf(pid_t pid) {
  clockid_t clock;
  timespec time{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0) {
    return std::nullopt;
  }
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

void EndToEnd(benchmark::State& state) {
  const std::uint32_t frames = zarn::bench::BenchSeconds(20) * kFps;
  BenchProcess registration(ZARN_REGSVR_PATH, {ZARN_CAMERA_PATH}, -1, -1);
  if (registration.Wait() != 0) return state.SkipWithError("zarn-regsvr failed");
  for (auto _ : state) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
    BenchProcess host(ZARN_CAMERA_HOST_PATH,
                      {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                       "--fps", std::to_string(kFps), "--name", "Zarn bench"},
                      pipe_ends[0], -1);
    close(pipe_ends[0]);
    zarn::client::CameraClient client;
    std::string error;
    if (!host.started() ||
        !zarn::bench::WaitForPublishedCamera(host.pid(), std::chrono::seconds(10)) ||
        !zarn::bench::WarmUpHost(pipe_ends[1], kFrameBytes) ||
        !client.Open(L"Zarn bench", &error) || !client.Start(&error)) {
      close(pipe_ends[1]);
      return state.SkipWithError(("the camera did not open: " + error).c_str());
    }

    std::string log = (std::filesystem::temp_directory_path() / "zarn-bench-feed.XXXXXX").string();
    const int log_fd = mkstemp(log.data());
    if (log_fd >= 0) close(log_fd);
    BenchProcess feeder("/usr/bin/strace",
                        {"-o",
                         log,
                         "-ttt",
                         "-xx",
                         "-s",
                         "16",
                         "--seccomp-bpf",
                         "-e",
                         "trace=write,writev,vmsplice",
                         "-e",
                         "signal=none",
                         ZARN_FEED_PATH,
                         "--width",
                         std::to_string(kWidth),
                         "--height",
                         std::to_string(kHeight),
                         "--fps",
                         std::to_string(kFps),
                         "--frames",
                         std::to_string(frames)},
                        -1, pipe_ends[1]);
    close(pipe_ends[1]);
    std::atomic<bool> fed{false};
    int feeder_exit = -1;
    std::chrono::nanoseconds feeder_cpu{}, host_cpu{};
    std::thread feeding([&] {
      // The feeder's own CPU, read until it goes; strace's is not ours.
      const pid_t tracee = ChildRunning(feeder.pid(), ZARN_FEED_PATH);
      while (const auto cpu = tracee > 0 ? CpuTimeOf(tracee) : std::nullopt) {
        feeder_cpu = *cpu;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      feeder_exit = feeder.Wait();
      fed = true;
    });

    // Back to back until the last frame has come or the feed has ended a
    // moment ago.
    std::vector<std::pair<std::uint32_t, Clock::time_point>> delivered;
    std::optional<Clock::time_point> fed_at;
    while (delivered.empty() || delivered.back().first + 1 < frames) {
      if (fed && !fed_at) fed_at = Clock::now();
      if (fed_at && Clock::now() - *fed_at > std::chrono::milliseconds(200)) break;
      const bool read = client.ReadFrame(
          [&](const zarn::client::FrameView& frame) {
            const Clock::time_point in_hand = Clock::now();
            if (const auto stamp = FrameStamp(frame)) delivered.emplace_back(*stamp, in_hand);
          },
          &error);
      if (!read) break;
    }
    feeding.join();
    client.Close();
    const int host_exit = host.Wait(&host_cpu);
    const auto writes = FrameWrites(log);
    std::filesystem::remove(log);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    if (feeder_exit != 0 || host_exit != 0) {
      return state.SkipWithError("the feeder or the host failed");
    }

    std::vector<bool> seen(frames, false);
    std::vector<double> latencies;
    std::uint32_t distinct = 0, duplicated = 0;
    for (const auto& [stamp, in_hand] : delivered) {
      const auto write = writes.find(stamp);
      if (stamp >= frames || write == writes.end()) {
        return state.SkipWithError("a sample carried a frame that was not written");
      }
      if (seen[stamp]) {
        ++duplicated;
        continue;
      }
      seen[stamp] = true;
      ++distinct;
      latencies.push_back(Milliseconds(in_hand - write->second));
    }
    const auto written = static_cast<double>(writes.size());
    const double lost = written - distinct;
    state.counters["written"] = written;
    state.counters["delivered"] = distinct;
    state.counters["lost"] = lost;
    state.counters["lost_percent"] = 100 * lost / std::max(written, 1.0);
    state.counters["max_lost_percent"] = 1;
    state.counters["duplicated"] = duplicated;
    state.counters["max_duplicated"] = 0;
    state.counters["host_cpu_ms_per_frame"] = Milliseconds(host_cpu) / frames;
    state.counters["feeder_cpu_ms_per_frame"] = Milliseconds(feeder_cpu) / frames;
    state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
    state.counters["max_latency_p50_ms"] = 3;
    state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
  }
}

}  // namespace

int main(int argc, char** argv) {
  zarn::bench::RegisterStreamingRun("Figure/EndToEnd/4K60", EndToEnd);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
