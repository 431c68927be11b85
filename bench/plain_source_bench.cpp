// Our camera against a plain PipeWire video source, streaming to the same
// consumer in the same run (bench/pipewire_stage.h: a private session,
// GStreamer's pipewiresrc cropping each frame to its stamp). Both sources are
// zarn-stamped-source, sending pre-made stamped NV12 frames at the mode's
// rate: ours through zarn_camera_send and zarn-camera-service, the plain one
// copying each frame once into the buffer its own PipeWire stream hands it.
//
// Each stream runs ZARN_BENCH_SECONDS (default 20) after a warm-up, once per
// size for both sources, and serves two rows:
//   Subject/Reference "Service vs plain source/<mode>": CPU of the producer
//     side (ours: the sending process plus zarn-camera-service) per frame the
//     consumer received, as the manual time; bar 1.3.
//   Subject/Reference "Service vs plain source latency/<mode>": the p50 of
//     the time from a frame's stamp (noted right before its copy) to its
//     corner read by the benchmark, as the manual time; bar the plain
//     source's plus 0.3 ms at 1080p30 and 0.6 ms at 4K60.
// Counters give the frames sent and received, the lost (stamps missing
// between the first and the last received) and the p99.
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "bench/pipewire_stage.h"
#include "bench/stamped_stream.h"

namespace {

using zarn::bench::BenchProcess;
using zarn::bench::Seconds;
using zarn::bench::StageClock;
using namespace std::chrono_literals;

struct Mode {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t fps;
  double max_latency_excess_ms;
};
constexpr Mode kModes[] = {{"1920x1080@30", 1920, 1080, 30, 0.3},
                           {"3840x2160@60", 3840, 2160, 60, 0.6}};

enum class Source { kOurs, kPlain };

struct Figures {
  std::string problem;  // empty when measured
  double cpu_ms_per_frame = 0;
  double latency_p50_ms = 0;
  double latency_p99_ms = 0;
  double sent = 0;
  double received = 0;
  double lost = 0;
};

// Per frame number, when the source stamped it, from its TIMES file.
std::map<std::uint32_t, StageClock::time_point> ReadTimes(const std::string& path) {
  std::map<std::uint32_t, StageClock::time_point> times;
  std::ifstream file(path);
  std::uint32_t number = 0;
  long long nanoseconds = 0;
  while (file >> number >> nanoseconds) {
    times.emplace(number, StageClock::time_point(std::chrono::nanoseconds(nanoseconds)));
  }
  return times;
}

Figures Stream(Source source, const Mode& mode) {
  const auto window = std::chrono::seconds(zarn::bench::BenchSeconds(20));
  const std::string name = source == Source::kOurs ? "Zarn plain bench" : "zarn-plain-source";
  char times_path[] = "/tmp/zarn-stamped-times.XXXXXX";
  const int times_fd = mkstemp(times_path);
  if (times_fd < 0) return {"no file for the source's times"};
  close(times_fd);
  const std::string times_file = times_path;
  const auto remove_times = [&] { unlink(times_file.c_str()); };

  BenchProcess producer(ZARN_STAMPED_SOURCE_PATH,
                        {source == Source::kOurs ? "zarn" : "pipewire", std::to_string(mode.width),
                         std::to_string(mode.height), std::to_string(mode.fps), name, times_file},
                        -1, -1);
  std::optional<BenchProcess> service;
  std::optional<std::string> node;
  if (source == Source::kOurs) {
    const auto camera = producer.started()
                            ? zarn::bench::WaitForPublishedCamera(producer.pid(), 10s)
                            : std::nullopt;
    if (!camera) return remove_times(), Figures{"zarn-stamped-source published no camera"};
    service.emplace(ZARN_CAMERA_SERVICE_PATH, std::vector<std::string>{}, -1, -1);
    node = zarn::bench::OfferedNode(*service, *camera);
  } else if (producer.started() && zarn::bench::WaitForNode(name, 10s)) {
    node = name;
  }
  if (!node) return remove_times(), Figures{"no PipeWire node for the source"};
  zarn::bench::StampConsumer consumer(*node, mode.width, mode.height);
  if (!consumer.WarmUp()) return remove_times(), Figures{zarn::bench::kConsumerFailed};

  const auto producer_cpu = [&] {
    return producer.CpuTime() + (service ? service->CpuTime() : std::chrono::nanoseconds{});
  };
  const auto cpu_before = producer_cpu();
  zarn::bench::Stamps stamps;
  std::vector<StageClock::time_point> read_at;
  const bool streamed = consumer.ReadUntil(StageClock::now() + window, &stamps, &read_at);
  const auto cpu = producer_cpu() - cpu_before;

  consumer.process().Stop(SIGTERM, 2s);
  const int service_exit = service ? service->Stop(SIGTERM, 5s) : 0;
  const int producer_exit = producer.Stop(SIGTERM, 5s);
  const auto times = ReadTimes(times_file);
  remove_times();
  if (!streamed) return {"gst-launch-1.0 stopped during the window"};
  if (service_exit != 0 || producer_exit != 0) return {"a producer's process failed"};

  std::set<std::uint32_t> distinct;
  std::vector<double> latencies;
  for (std::size_t index = 0; index < stamps.size(); ++index) {
    if (!stamps[index] || !distinct.insert(*stamps[index]).second) continue;
    const auto stamped = times.find(*stamps[index]);
    if (stamped == times.end()) return {"a frame arrived that the source did not note"};
    latencies.push_back(
        std::chrono::duration<double, std::milli>(read_at[index] - stamped->second).count());
  }
  if (distinct.empty()) return {"no stamped frame arrived in the window"};
  Figures figures;
  figures.received = static_cast<double>(distinct.size());
  figures.sent = static_cast<double>(*distinct.rbegin() - *distinct.begin() + 1);
  figures.lost = figures.sent - figures.received;
  figures.cpu_ms_per_frame = 1000 * Seconds(cpu) / figures.received;
  figures.latency_p50_ms = zarn::bench::Percentile(latencies, 0.5);
  figures.latency_p99_ms = zarn::bench::Percentile(latencies, 0.99);
  return figures;
}

// Each stream is run once, by whichever of its two rows comes first, in one
// PipeWire session for the whole program.
const Figures& Measured(Source source, const Mode& mode) {
  static zarn::bench::PipeWireStage stage;
  static std::map<std::pair<Source, const Mode*>, Figures> measured;
  const auto key = std::make_pair(source, &mode);
  auto found = measured.find(key);
  if (found == measured.end()) {
    Figures figures = stage.problem().empty() ? Stream(source, mode) : Figures{stage.problem()};
    found = measured.emplace(key, std::move(figures)).first;
  }
  return found->second;
}

void Report(benchmark::State& state, Source source, const Mode& mode, bool latency) {
  const Figures& figures = Measured(source, mode);
  if (!figures.problem.empty()) return state.SkipWithError(figures.problem.c_str());
  for (auto _ : state) {
    state.SetIterationTime((latency ? figures.latency_p50_ms : figures.cpu_ms_per_frame) / 1000);
  }
  state.counters["received"] = figures.received;
  state.counters["lost"] = figures.lost;
  if (latency) {
    state.counters["latency_p99_ms"] = figures.latency_p99_ms;
    if (source == Source::kOurs) state.counters["max_excess_ms"] = mode.max_latency_excess_ms;
  } else {
    state.counters["latency_p50_ms"] = figures.latency_p50_ms;
    if (source == Source::kOurs) state.counters["max_ratio"] = 1.3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Mode& mode : kModes) {
    for (const bool latency : {false, true}) {
      const std::string row =
          std::string("Service vs plain source") + (latency ? " latency/" : "/") + mode.name;
      for (const Source source : {Source::kOurs, Source::kPlain}) {
        benchmark::RegisterBenchmark(
            ((source == Source::kOurs ? "Subject/" : "Reference/") + row).c_str(),
            [source, &mode, latency](benchmark::State& state) {
              Report(state, source, mode, latency);
            })
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return zarn::bench::RunBenchmarks(argc, argv);
}
