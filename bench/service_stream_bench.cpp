// The camera service in a private PipeWire session with a registry of its
// own, feeding one real consumer, GStreamer's pipewiresrc, which hands the
// benchmark each frame's stamp (bench/pipewire_stage.h).
//
// Figure/ServiceStream/4K60: a 4K60 stream for 30 seconds (ZARN_BENCH_SECONDS
// to change) after a warm-up: zarn-feed's test card through zarn-camera-host
// and zarn-camera-service. Reports the frames the host published during the
// window, those the camera handed the service (a frame the service asks for
// too late is skipped there) and those the consumer received; of the stamps
// from the first to the last one received, those missing (lost), those
// received again (duplicated) and those after a later one (out of order); bars
// 0 lost and 0 duplicated. The three counts are taken by time, so frames on
// their way at the window's edges make them differ by a few; the losses, by
// stamp, are exact. That the consumer is not what drops frames is measured,
// not assumed: it kept pace when it used at most half a core (half of each
// frame period) in the window.
//
// Figure/Idle wakeups: a 4K60 camera published from the benchmark's process
// that sends nothing, so the service delivers black at the mode's rate, for
// 10 seconds (ZARN_BENCH_SECONDS) after a warm-up. Reports how often the
// service's threads went to sleep and woke (voluntary context switches, all
// threads), per second and per frame period (bar 2), and its main loop's
// alone per frame period; how often they were preempted, and the frames the
// consumer received per second.
//
// Each run takes its window plus about five seconds, so it runs once whatever
// the repetitions asked for.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "bench/pipewire_stage.h"
#include "channel/channel.h"
#include "zarn/zarn_producer.h"

namespace {

using zarn::bench::BenchProcess;
using zarn::bench::kConsumerFailed;
using zarn::bench::OfferedNode;
using zarn::bench::Seconds;
using zarn::bench::StampConsumer;
using zarn::bench::Stamps;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint32_t kFps = 60;
constexpr char kCameraName[] = "Zarn stream bench";
// The most of one core a consumer that keeps pace may use.
constexpr double kPaceCpuShare = 0.5;

// Names the stamps missing between the first and the last of `distinct` on
// standard error, in runs, so a log shows whether frames go one at a time or
// in bursts.
void PrintLost(const std::set<std::uint32_t>& distinct) {
  std::string runs;
  for (auto next = distinct.begin(), previous = next++; next != distinct.end(); previous = next++) {
    if (*next - *previous == 1) continue;
    runs += " " + std::to_string(*previous + 1);
    if (*next - *previous > 2) runs += "-" + std::to_string(*next - 1);
  }
  if (!runs.empty()) std::fprintf(stderr, "service_stream_bench: lost stamps%s\n", runs.c_str());
}

void ServiceStream(benchmark::State& state) {
  const auto window = std::chrono::seconds(zarn::bench::BenchSeconds(30));
  const zarn::bench::PipeWireStage stage;
  if (!stage.problem().empty()) return state.SkipWithError(stage.problem().c_str());

  for (auto _ : state) {
    int feed_pipe[2];
    if (pipe2(feed_pipe, O_CLOEXEC) != 0) return state.SkipWithError("no pipe for the feed");
    const std::vector<std::string> mode{"--width",  std::to_string(kWidth),
                                        "--height", std::to_string(kHeight),
                                        "--fps",    std::to_string(kFps)};
    std::vector<std::string> host_arguments = mode;
    host_arguments.insert(host_arguments.end(), {"--name", kCameraName});
    BenchProcess host(ZARN_CAMERA_HOST_PATH, host_arguments, feed_pipe[0], -1);
    BenchProcess feeder(ZARN_FEED_PATH, mode, -1, feed_pipe[1]);
    close(feed_pipe[0]);
    close(feed_pipe[1]);
    const auto camera = host.started() && feeder.started()
                            ? zarn::bench::WaitForPublishedCamera(host.pid(), 10s)
                            : std::nullopt;
    if (!camera) return state.SkipWithError("zarn-feed | zarn-camera-host published no camera");
    // Read-only: the host's count of published frames.
    const zarn::Channel channel = zarn::Channel::OpenExisting();
    if (!channel.is_open()) return state.SkipWithError("no frame channel after the host started");

    BenchProcess service(ZARN_CAMERA_SERVICE_PATH, {}, -1, -1);
    const auto node = OfferedNode(service, *camera);
    if (!node) return state.SkipWithError("zarn-camera-service offered no node for the camera");
    StampConsumer consumer(*node, kWidth, kHeight);
    if (!consumer.WarmUp()) return state.SkipWithError(kConsumerFailed);

    const zarn::ChannelHeader& header = *channel.header();
    const std::uint32_t published_before = zarn::LoadShared(header.write_count);
    const std::uint64_t taken_before = zarn::LoadShared(header.delivered_count);
    const auto service_cpu_before = service.CpuTime();
    const auto consumer_cpu_before = consumer.process().CpuTime();
    const auto window_start = Clock::now();
    Stamps received;
    const bool streamed = consumer.ReadUntil(window_start + window, &received);
    const auto elapsed = Clock::now() - window_start;
    const std::uint32_t published = zarn::LoadShared(header.write_count) - published_before;
    const std::uint64_t taken = zarn::LoadShared(header.delivered_count) - taken_before;
    const auto service_cpu = service.CpuTime() - service_cpu_before;
    const auto consumer_cpu = consumer.process().CpuTime() - consumer_cpu_before;

    // Newest first; the host ends when its input does.
    consumer.process().Stop(SIGTERM, 2s);
    const int service_exit = service.Stop(SIGTERM, 5s);
    feeder.Stop(SIGTERM, 2s);
    host.Stop(0, 5s);
    if (!streamed) return state.SkipWithError("gst-launch-1.0 stopped during the window");
    if (service_exit != 0) {
      return state.SkipWithError(
          ("zarn-camera-service exited with " + std::to_string(service_exit)).c_str());
    }
    std::set<std::uint32_t> distinct;
    std::optional<std::uint32_t> newest;
    std::uint32_t unstamped = 0, duplicated = 0, out_of_order = 0;
    for (const auto& stamp : received) {
      if (!stamp) {
        ++unstamped;
      } else if (!distinct.insert(*stamp).second) {
        ++duplicated;
      } else {
        if (newest && *stamp < *newest) ++out_of_order;
        newest = std::max(newest.value_or(0), *stamp);
      }
    }
    if (distinct.empty()) return state.SkipWithError("no frame of the test card in the window");
    PrintLost(distinct);
    const std::size_t span = *distinct.rbegin() - *distinct.begin() + std::size_t{1};
    const double consumer_share = Seconds(consumer_cpu) / Seconds(elapsed);
    state.counters["published"] = published;
    state.counters["taken_by_service"] = static_cast<double>(taken);
    state.counters["received"] = static_cast<double>(received.size());
    state.counters["lost"] = static_cast<double>(span - distinct.size());
    state.counters["max_lost"] = 0;
    state.counters["duplicated"] = duplicated;
    state.counters["max_duplicated"] = 0;
    state.counters["out_of_order"] = out_of_order;
    state.counters["unstamped"] = unstamped;
    state.counters["consumer_cpu_percent"] = 100 * consumer_share;
    state.counters["consumer_kept_pace"] = consumer_share <= kPaceCpuShare ? 1 : 0;
    state.counters["service_cpu_ms_per_frame"] =
        1000 * Seconds(service_cpu) / std::max<std::uint32_t>(published, 1);
  }
}

// How often the threads of a process have been switched out so far, summed
// over the threads it runs now.
struct ContextSwitches {
  std::uint64_t voluntary = 0;       // it went to sleep: each a wakeup to come
  std::uint64_t involuntary = 0;     // preempted
  std::uint64_t main_voluntary = 0;  // of the main thread alone: the service's loop
};

ContextSwitches ContextSwitchesOf(int pid) {
  ContextSwitches switches;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string name;
      std::uint64_t count = 0;
      if (!(fields >> name >> count)) continue;
      if (name == "voluntary_ctxt_switches:") {
        switches.voluntary += count;
        if (task.path().filename() == std::to_string(pid)) switches.main_voluntary += count;
      }
      if (name == "nonvoluntary_ctxt_switches:") switches.involuntary += count;
    }
  }
  return switches;
}

using CameraHandle = std::unique_ptr<zarn_camera, decltype(&zarn_camera_close)>;

void IdleWakeups(benchmark::State& state) {
  const auto window = std::chrono::seconds(zarn::bench::BenchSeconds(10));
  const zarn::bench::PipeWireStage stage;
  if (!stage.problem().empty()) return state.SkipWithError(stage.problem().c_str());

  for (auto _ : state) {
    zarn_camera* opened = nullptr;
    if (zarn_camera_open(kWidth, kHeight, kFps, kCameraName, ZARN_FORMAT_NV12, &opened) !=
        ZARN_OK) {
      return state.SkipWithError(zarn_last_error());
    }
    const CameraHandle camera(opened, zarn_camera_close);
    const auto published = zarn::bench::WaitForPublishedCamera(getpid(), 10s);
    if (!published) return state.SkipWithError("the camera opened here is not published");

    BenchProcess service(ZARN_CAMERA_SERVICE_PATH, {}, -1, -1);
    const auto node = OfferedNode(service, *published);
    if (!node) return state.SkipWithError("zarn-camera-service offered no node for the camera");
    StampConsumer consumer(*node, kWidth, kHeight);
    if (!consumer.WarmUp()) return state.SkipWithError(kConsumerFailed);

    const ContextSwitches before = ContextSwitchesOf(service.pid());
    const auto window_start = Clock::now();
    Stamps received;
    const bool streamed = consumer.ReadUntil(window_start + window, &received);
    const double seconds = Seconds(Clock::now() - window_start);
    const ContextSwitches after = ContextSwitchesOf(service.pid());

    consumer.process().Stop(SIGTERM, 2s);
    const int service_exit = service.Stop(SIGTERM, 5s);
    if (!streamed) return state.SkipWithError("gst-launch-1.0 stopped during the window");
    if (service_exit != 0) {
      return state.SkipWithError(
          ("zarn-camera-service exited with " + std::to_string(service_exit)).c_str());
    }
    const double wakeups = static_cast<double>(after.voluntary - before.voluntary) / seconds;
    state.counters["fps"] = kFps;
    state.counters["received_per_second"] = static_cast<double>(received.size()) / seconds;
    state.counters["wakeups_per_second"] = wakeups;
    state.counters["wakeups_per_frame"] = wakeups / kFps;
    state.counters["max_wakeups_per_frame"] = 2;
    // The rest are the service's other threads: the camera's own, and the
    // platform's workers, which run nothing while the main loop is installed.
    state.counters["main_loop_wakeups_per_frame"] =
        static_cast<double>(after.main_voluntary - before.main_voluntary) / seconds / kFps;
    state.counters["preemptions_per_second"] =
        static_cast<double>(after.involuntary - before.involuntary) / seconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  zarn::bench::RegisterStreamingRun("Figure/ServiceStream/4K60", ServiceStream);
  zarn::bench::RegisterStreamingRun("Figure/Idle wakeups", IdleWakeups);
  return zarn::bench::RunBenchmarks(argc, argv);
}
