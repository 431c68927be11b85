// What the benchmarks that stream through PipeWire stand on: a temporary
// folder for the run (the PipeWire session, the camera records and the
// registry hives, through the environment), a private PipeWire session there
// (scripts/pipewire-session) and the camera library registered; and one real
// consumer, GStreamer's pipewiresrc, that crops each frame to its top-left
// corner, where the test card's frame stamp sits, and writes that to a pipe
// the benchmark reads: it learns which frame arrived, and when, while the
// consumer does next to nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace zarn::bench {

using StageClock = std::chrono::steady_clock;

// Per corner received, its stamp; nothing: black or unreadable.
using Stamps = std::vector<std::optional<std::uint32_t>>;

// The workspace, the session in it and the camera library registered there.
// The environment points at them for as long as this lives; all removed at
// its end.
class PipeWireStage {
 public:
  PipeWireStage();
  PipeWireStage(const PipeWireStage&) = delete;
  PipeWireStage& operator=(const PipeWireStage&) = delete;
  ~PipeWireStage();

  // Empty when all is ready.
  const std::string& problem() const { return problem_; }

 private:
  std::string path_;
  bool session_started_ = false;
  std::string problem_;
};

// Whether PipeWire lists a node named `name` within `timeout`, asked with pw-cli.
bool WaitForNode(const std::string& name, std::chrono::milliseconds timeout);

// The node `service` offers for the camera published as `camera`, once
// PipeWire lists it; nothing when the service did not start or no node came.
std::optional<std::string> OfferedNode(const BenchProcess& service,
                                       const platform::PublishedCamera& camera);

// The consumer's output: one corner after another, each read as the stamp it
// carries. Owns the pipe's read end.
class CornerReader {
 public:
  explicit CornerReader(int fd);
  CornerReader(const CornerReader&) = delete;
  CornerReader& operator=(const CornerReader&) = delete;
  ~CornerReader();

  // Reads corners as they come until `until`, appending their stamps to
  // `stamps` and, when given, the time each was read to `read_at`. False
  // when the consumer's output ends or fails first.
  bool ReadUntil(StageClock::time_point until, Stamps* stamps,
                 std::vector<StageClock::time_point>* read_at = nullptr);

 private:
  int fd_;
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> pending_;  // a corner not yet whole
};

// One consumer of a node of `width` x `height`: gst-launch-1.0 cropping each
// frame to its stamp, read through a pipe.
class StampConsumer {
 public:
  StampConsumer(const std::string& node, std::uint32_t width, std::uint32_t height);

  // Reads frames for the warm-up: false when none came or the consumer stopped.
  bool WarmUp();

  bool ReadUntil(StageClock::time_point until, Stamps* stamps,
                 std::vector<StageClock::time_point>* read_at = nullptr) {
    return reader_->ReadUntil(until, stamps, read_at);
  }

  // The consumer's process; only once WarmUp succeeded.
  BenchProcess& process() { return *process_; }

 private:
  std::unique_ptr<BenchProcess> process_;
  std::unique_ptr<CornerReader> reader_;
};

inline constexpr char kConsumerFailed[] =
    "gst-launch-1.0 received no frame in the warm-up or stopped (why: standard error)";

inline double Seconds(StageClock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace zarn::bench
