// The whole road at 4K60 through a started host: zarn-feed | zarn-camera-host,
// with the camera client requesting samples back to back, for 20 seconds
// (ZARN_BENCH_SECONDS to change). Reports the frames the feeder wrote (sent),
// delivered, lost and duplicated, the host's and the feeder's CPU per frame,
// and the latency from the feeder's write to the sample in the client's hand.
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

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/stamped_stream.h"
#include "client/camera_client.h"
#include "host/frame_intake.h"
#include "protocol/video_mode.h"

namespace {

using zarn::bench::BenchProcess;
using zarn::bench::Milliseconds;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint32_t kFrameBytes = zarn::Nv12FrameSize(kWidth, kHeight);
constexpr std::uint32_t kFps = 60;

// Per frame number, when the feeder's call that wrote its header began, from
// strace's log (-ttt -xx -s 16): lines such as
//   1700000000.123456 writev(1, [{iov_base="\x4d\x52...", iov_len=16}, ...
zarn::bench::Sends FrameWrites(const std::string& log) {
  static const std::regex kCall(
      R"(^(\d+)\.(\d{6}) \w+\(1, \[?(?:\{iov_base=)?"((?:\\x[0-9a-f]{2}){16}))");
  zarn::bench::Sends writes;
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
    writes[number] =
        zarn::bench::StreamClock::time_point(std::chrono::seconds(std::stoll(match[1].str())) +
                                             std::chrono::microseconds(std::stoll(match[2].str())));
  }
  return writes;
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

    std::vector<zarn::bench::Arrival> arrivals;
    const bool read = zarn::bench::ReadStream(client, frames, fed, &arrivals, &error);
    feeding.join();
    client.Close();
    const int host_exit = host.Wait(&host_cpu);
    const auto writes = FrameWrites(log);
    std::filesystem::remove(log);
    if (!read) return state.SkipWithError(error.c_str());
    if (feeder_exit != 0 || host_exit != 0) {
      return state.SkipWithError("the feeder or the host failed");
    }
    if (!zarn::bench::CountArrivals(state, writes, arrivals)) return;
    state.counters["host_cpu_ms_per_frame"] = Milliseconds(host_cpu) / frames;
    state.counters["feeder_cpu_ms_per_frame"] = Milliseconds(feeder_cpu) / frames;
    state.counters["max_latency_p50_ms"] = 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  zarn::bench::RegisterStreamingRun("Figure/EndToEnd/4K60", EndToEnd);
  return zarn::bench::RunBenchmarks(argc, argv);
}
