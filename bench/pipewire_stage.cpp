/*
 * Sets up a private PipeWire session in a temporary folder and streams a camera node through a
 * GStreamer child whose cropped output is decoded into frame stamps. The stage must come first,
 * because its constructor points the environment at the folder before it starts the session and
 * registers the camera library. A caller then waits for a node, builds a consumer on it, warms it
 * up and reads until a deadline. Setup failures are kept as text in the stage, while the later
 * steps report theirs through return values.
 */
#include "bench/pipewire_stage.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "service/camera_node.h"
#include "tools/common/frame_stamp.h"

namespace zarn::bench {
namespace {

using namespace std::chrono_literals;

// Time for the consumer's first frames and the producer's first activation.
constexpr auto kWarmUp = 3s;
// What the consumer keeps of each frame: the stamp, in NV12 of its own size.
constexpr std::uint32_t kCornerWidth = tools::kFrameStampWidth;
constexpr std::uint32_t kCornerHeight = tools::kFrameStampHeight;
constexpr std::size_t kCornerBytes = Nv12FrameSize(kCornerWidth, kCornerHeight);

// Whether PipeWire lists a node named `name`, asked with pw-cli.
bool NodeListed(const std::string& name) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  // The limit of 5 seconds keeps a hanging pw-cli from blocking the read loop below; timeout then
  // exits with a nonzero status, which counts as not listed.
  BenchProcess cli("/usr/bin/timeout", {"5", "pw-cli", "ls", "Node"}, -1, pipe_ends[1]);
  // Our copy of the write end has to go, or the read loop would never see the end of the output.
  close(pipe_ends[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof(chunk))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  // Waiting only after the output is drained keeps the child from blocking on a full pipe. The
  // quotes make the match exact: "cam" is not found in a listing that has only "cam2".
  return cli.Wait() == 0 && output.find('"' + name + '"') != std::string::npos;
}

}  // namespace

PipeWireStage::PipeWireStage() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zarn-stream-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    problem_ = "no temporary folder for the run";
    return;
  }
  path_ = pattern;
  const std::string runtime = path_ + "/runtime";
  std::error_code error;
  std::filesystem::create_directory(runtime, error);
  // Also catches a failed create_directory: the folder is then missing, so this call sets the
  // error again.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
  if (error) {
    problem_ = "no runtime folder for the run";
    return;
  }
  const std::string session = path_ + "/session";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("PIPEWIRE_RUNTIME_DIR", session.c_str(), 1);
  setenv("ZARN_REGISTRY_USER_ROOT", (path_ + "/user").c_str(), 1);
  setenv("ZARN_REGISTRY_MACHINE_ROOT", (path_ + "/machine").c_str(), 1);
  // Stopped (by the PIDs the script recorded) however far its start got.
  session_started_ = true;
  if (BenchProcess(ZARN_PIPEWIRE_SESSION_SCRIPT, {"start", session}, -1, -1).Wait() != 0) {
    problem_ = "scripts/pipewire-session could not start a PipeWire session (why: standard error)";
    return;
  }
  if (BenchProcess(ZARN_REGSVR_PATH, {ZARN_CAMERA_PATH}, -1, -1).Wait() != 0) {
    problem_ = "zarn-regsvr failed";
  }
}

PipeWireStage::~PipeWireStage() {
  if (session_started_) {
    // The session must stop before its folder is removed below.
    BenchProcess(ZARN_PIPEWIRE_SESSION_SCRIPT, {"stop", path_ + "/session"}, -1, -1).Wait();
  }
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WaitForNode(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = StageClock::now() + timeout;
  // The list is asked at least once, even with a zero timeout. The deadline is checked only
  // between queries, so a slow query can overrun it.
  while (!NodeListed(name)) {
    if (StageClock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::optional<std::string> OfferedNode(const BenchProcess& service,
                                       const platform::PublishedCamera& camera) {
  const std::string node = service::NodeName(camera.source_id);
  if (!service.started() || !WaitForNode(node, 10s)) return std::nullopt;
  return node;
}

CornerReader::CornerReader(int fd) : fd_(fd), chunk_(64 * 1024) {}

CornerReader::~CornerReader() { close(fd_); }

bool CornerReader::ReadUntil(StageClock::time_point until, Stamps* stamps,
                             std::vector<StageClock::time_point>* read_at) {
  for (auto left = until - StageClock::now(); left > StageClock::duration::zero();
       left = until - StageClock::now()) {
    pollfd readable{fd_, POLLIN, 0};
    // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop spin
    // until the deadline.
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
    const int ready = poll(&readable, 1, static_cast<int>(timeout.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return false;
    const ssize_t got = read(fd_, chunk_.data(), chunk_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    const StageClock::time_point now = StageClock::now();
    // Reads do not line up with corners. With two and a half corners pending, two are decoded and
    // the half stays for the next read, even one in a later call.
    pending_.insert(pending_.end(), chunk_.begin(), chunk_.begin() + got);
    std::size_t offset = 0;
    for (; pending_.size() - offset >= kCornerBytes; offset += kCornerBytes) {
      stamps->push_back(
          tools::DecodeFrameStamp(pending_.data() + offset, kCornerWidth, kCornerHeight));
      // Pushed in step with the stamps, so equal indexes belong together if both vectors start out
      // empty. Corners completed by one read share its time.
      if (read_at != nullptr) read_at->push_back(now);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return true;
}

StampConsumer::StampConsumer(const std::string& node, std::uint32_t width, std::uint32_t height) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  process_ = std::make_unique<BenchProcess>(
      "/usr/bin/gst-launch-1.0",
      std::vector<std::string>{"-q", "pipewiresrc", "target-object=" + node, "!",
                               "video/x-raw,format=NV12,width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height),
                               "!", "videocrop", "right=" + std::to_string(width - kCornerWidth),
                               "bottom=" + std::to_string(height - kCornerHeight), "!", "fdsink",
                               "fd=1", "sync=false"},
      -1, pipe_ends[1]);
  // With only the child holding the write end, its exit shows up as the end of output in
  // ReadUntil.
  close(pipe_ends[1]);
  reader_ = std::make_unique<CornerReader>(pipe_ends[0]);
}

bool StampConsumer::WarmUp() {
  Stamps warm_up;
  // The process is null when no pipe could be made, and so is the reader, hence this test first.
  // The warm-up lasts its full time even after frames arrive, and a corner without a readable
  // stamp still counts as a frame.
  return process_ && process_->started() &&
         reader_->ReadUntil(StageClock::now() + kWarmUp, &warm_up) && !warm_up.empty();
}

}  // namespace zarn::bench
