// zarn-feed's test card piped into zarn-camera-host, for the tests that run
// the camera service. The test defines ZARN_HOST_PATH and ZARN_FEED_PATH.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "protocol/video_mode.h"

namespace zarn::testing {

// The camera these tests publish: its friendly name, and the node the camera
// service makes for it (from the source id the camera library is built with).
inline constexpr char kServiceCameraName[] = "Service Test Camera";
inline constexpr char kServiceNodeName[] = "zarn-camera-7d3a51c2-4b8e-4f19-a6c0-2e95b1d0f4a7";

// zarn-feed piped into zarn-camera-host, as a user runs them; or into
// another producer that reads the same packets (the "host" below).
class FeedIntoHost {
 public:
  FeedIntoHost(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
               const std::string& name = kServiceCameraName)
      : FeedIntoHost({width, height, fps}, ZARN_HOST_PATH,
                     {"--width", std::to_string(width), "--height", std::to_string(height), "--fps",
                      std::to_string(fps), "--name", name},
                     {}) {}

  // Feeds frames of `mode` to `program` started with `arguments` and
  // `environment`.
  FeedIntoHost(const VideoMode& mode, const std::string& program,
               const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
    std::string error;
    platform::ChildOptions host_streams;
    host_streams.input = platform::ChildStream::kPipe;
    host_streams.environment = environment;
    host_ = platform::ChildProcess::Start(program, arguments, host_streams, &error);
    if (!host_) return;
    platform::ChildOptions feed_streams;
    feed_streams.output = platform::ChildStream::kDescriptor;
    feed_streams.output_descriptor = host_->input_descriptor();
    feed_ = platform::ChildProcess::Start(
        ZARN_FEED_PATH,
        {"--width", std::to_string(mode.width), "--height", std::to_string(mode.height), "--fps",
         std::to_string(mode.fps)},
        feed_streams, &error);
    // The feed holds the pipe now: its end is the host's end of input.
    host_->CloseInput();
  }
  FeedIntoHost(const FeedIntoHost&) = delete;
  FeedIntoHost& operator=(const FeedIntoHost&) = delete;
  ~FeedIntoHost() { Stop(); }

  bool started() const { return feed_ != nullptr && host_ != nullptr; }

  // Ends the feed: the host's input ends, it withdraws the camera and exits.
  void Stop() {
    Reap(&feed_, SIGTERM);
    Reap(&host_, 0);
  }

  // The host dies at once, its camera record left behind unlocked.
  void KillHost() {
    Reap(&host_, SIGKILL);
    Reap(&feed_, SIGTERM);
  }

  void SignalHost(int signal_number) { host_->Signal(signal_number); }

 private:
  static void Reap(std::unique_ptr<platform::ChildProcess>* child, int signal_number) {
    if (!*child) return;
    if (signal_number != 0) (*child)->Signal(signal_number);
    (*child)->Wait();
    child->reset();
  }

  std::unique_ptr<platform::ChildProcess> feed_;
  std::unique_ptr<platform::ChildProcess> host_;
};

}  // namespace zarn::testing
