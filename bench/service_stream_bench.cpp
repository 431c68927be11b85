// The camera service in a private PipeWire session (scripts/pipewire-session)
// with a registry of its own, feeding one real consumer, GStreamer's
// pipewiresrc. The consumer crops each frame to its top-left corner, where the
// test card's frame stamp sits, and writes that to a pipe the benchmark reads:
// it learns which frame arrived while the consumer does next to nothing.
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
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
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
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "channel/channel.h"
#include "service/camera_node.h"
#include "tools/common/frame_stamp.h"
#include "zarn/zarn_producer.h"

namespace {

using zarn::bench::BenchProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 3840;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint32_t kFps = 60;
constexpr char kCameraName[] = "Zarn stream bench";
// Time for the consumer's first frames and the service's first activation.
constexpr auto kWarmUp = 3s;
// What the consumer keeps of each frame: the stamp, in NV12 of its own size.
constexpr std::uint32_t kCornerWidth = zarn::tools::kFrameStampWidth;
constexpr std::uint32_t kCornerHeight = zarn::tools::kFrameStampHeight;
constexpr std::size_t kCornerBytes = zarn::Nv12FrameSize(kCornerWidth, kCornerHeight);
// The most of one core a consumer that keeps pace may use.
constexpr double kPaceCpuShare = 0.5;

using Stamps = std::vector<std::optional<std::uint32_t>>;  // nothing: black or unreadable

// A temporary folder for the run, which the benchmark's children use through
// the environment: the PipeWire session, the camera records (runtime) and the
// registry hives. Removed at the end.
class Workspace {
 public:
  Workspace() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarn-stream-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    const std::string runtime = path_ + "/runtime";
    std::error_code error;
    std::filesystem::create_directory(runtime, error);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
    if (error) return;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", session().c_str(), 1);
    setenv("ZARN_REGISTRY_USER_ROOT", (path_ + "/user").c_str(), 1);
    setenv("ZARN_REGISTRY_MACHINE_ROOT", (path_ + "/machine").c_str(), 1);
    ready_ = true;
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  bool ready() const { return ready_; }
  std::string session() const { return path_ + "/session"; }

 private:
  std::string path_;
  bool ready_ = false;
};

// The private PipeWire session in `folder`, stopped (by the PIDs the script
// recorded) when this goes, however far its start got.
class PipeWireSession {
 public:
  explicit PipeWireSession(std::string folder) : folder_(std::move(folder)) {
    BenchProcess start(ZARN_PIPEWIRE_SESSION_SCRIPT, {"start", folder_}, -1, -1);
    started_ = start.Wait() == 0;
  }
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;
  ~PipeWireSession() {
    BenchProcess(ZARN_PIPEWIRE_SESSION_SCRIPT, {"stop", folder_}, -1, -1).Wait();
  }

  bool started() const { return started_; }

 private:
  std::string folder_;
  bool started_ = false;
};

// Whether PipeWire lists a node named `name`, asked with pw-cli.
bool NodeListed(const std::string& name) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  BenchProcess cli("/usr/bin/timeout", {"5", "pw-cli", "ls", "Node"}, -1, pipe_ends[1]);
  close(pipe_ends[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof(chunk))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  return cli.Wait() == 0 && output.find('"' + name + '"') != std::string::npos;
}

bool WaitForNode(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!NodeListed(name)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The consumer's output: one corner after another, each read as the stamp it
// carries. Owns the pipe's read end.
class CornerReader {
 public:
  explicit CornerReader(int fd) : fd_(fd), chunk_(64 * 1024) {}
  CornerReader(const CornerReader&) = delete;
  CornerReader& operator=(const CornerReader&) = delete;
  ~CornerReader() { close(fd_); }

  // Reads corners as they come until `until`, appending their stamps to
  // `stamps`. False when the consumer's output ends or fails first.
  bool ReadUntil(Clock::time_point until, Stamps* stamps) {
    for (auto left = until - Clock::now(); left > Clock::duration::zero();
         left = until - Clock::now()) {
      pollfd readable{fd_, POLLIN, 0};
      const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
      const int ready = poll(&readable, 1, static_cast<int>(timeout.count()));
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      if (ready < 0) return false;
      const ssize_t got = read(fd_, chunk_.data(), chunk_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      pending_.insert(pending_.end(), chunk_.begin(), chunk_.begin() + got);
      std::size_t offset = 0;
      for (; pending_.size() - offset >= kCornerBytes; offset += kCornerBytes) {
        stamps->push_back(
            zarn::tools::DecodeFrameStamp(pending_.data() + offset, kCornerWidth, kCornerHeight));
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return true;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> pending_;  // a corner not yet whole
};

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

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// What every run stands on: its workspace, a PipeWire session there and the
// camera library registered in its registry.
class ServiceStage {
 public:
  ServiceStage() {
    if (!workspace_.ready()) {
      problem_ = "no temporary folder for the run";
      return;
    }
    session_.emplace(workspace_.session());
    if (!session_->started()) {
      problem_ =
          "scripts/pipewire-session could not start a PipeWire session (why: standard error)";
      return;
    }
    if (BenchProcess(ZARN_REGSVR_PATH, {ZARN_CAMERA_PATH}, -1, -1).Wait() != 0) {
      problem_ = "zarn-regsvr failed";
    }
  }

  // Empty when all is ready.
  const std::string& problem() const { return problem_; }

 private:
  Workspace workspace_;
  std::optional<PipeWireSession> session_;
  std::string problem_;
};

// The node `service` offers for the camera published as `camera`, once
// PipeWire lists it; nothing when the service did not start or no node came.
std::optional<std::string> OfferedNode(const BenchProcess& service,
                                       const zarn::platform::PublishedCamera& camera) {
  const std::string node = zarn::service::NodeName(camera.source_id);
  if (!service.started() || !WaitForNode(node, 10s)) return std::nullopt;
  return node;
}

// One consumer of a 4K node: gst-launch-1.0 cropping each frame to its stamp,
// read through a pipe.
class StampConsumer {
 public:
  explicit StampConsumer(const std::string& node) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    process_ = std::make_unique<BenchProcess>(
        "/usr/bin/gst-launch-1.0",
        std::vector<std::string>{"-q", "pipewiresrc", "target-object=" + node, "!",
                                 "video/x-raw,format=NV12,width=" + std::to_string(kWidth) +
                                     ",height=" + std::to_string(kHeight),
                                 "!", "videocrop", "right=" + std::to_string(kWidth - kCornerWidth),
                                 "bottom=" + std::to_string(kHeight - kCornerHeight), "!", "fdsink",
                                 "fd=1", "sync=false"},
        -1, pipe_ends[1]);
    close(pipe_ends[1]);
    reader_ = std::make_unique<CornerReader>(pipe_ends[0]);
  }

  // Reads frames for the warm-up: false when none came or the consumer stopped.
  bool WarmUp() {
    Stamps warm_up;
    return process_ && process_->started() &&
           reader_->ReadUntil(Clock::now() + kWarmUp, &warm_up) && !warm_up.empty();
  }

  bool ReadUntil(Clock::time_point until, Stamps* stamps) {
    return reader_->ReadUntil(until, stamps);
  }

  // The consumer's process; only once WarmUp succeeded.
  BenchProcess& process() { return *process_; }

 private:
  std::unique_ptr<BenchProcess> process_;
  std::unique_ptr<CornerReader> reader_;
};

constexpr char kConsumerFailed[] =
    "gst-launch-1.0 received no frame in the warm-up or stopped (why: standard error)";

void ServiceStream(benchmark::State& state) {
  const auto window = std::chrono::seconds(zarn::bench::BenchSeconds(30));
  const ServiceStage stage;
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
    StampConsumer consumer(*node);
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
  const ServiceStage stage;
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
    StampConsumer consumer(*node);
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
