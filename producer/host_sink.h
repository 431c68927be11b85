// Frames through a started zarn-camera-host: the host started as a child
// process, each frame converted to NV12 into one reused packet and written to
// its input. Every way the host can end is turned into a status and a
// sentence naming its exit code and last message.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "producer/frame_sink.h"
#include "producer/host_process.h"
#include "producer/packet_buffer.h"
#include "protocol/video_mode.h"
#include "zarn/zarn_producer.h"

namespace zarn::producer {

class HostSink final : public FrameSink {
 public:
  // How long the host may take to publish the camera.
  static constexpr std::chrono::seconds kStartTimeout{20};
  // How long Close waits for the host after ending its input, and then after
  // asking it to stop, before killing it: another process may hold its input.
  static constexpr std::chrono::seconds kCloseTimeout{5};

  // Starts the host publishing a camera in `mode` (a supported mode: the
  // host's refusal of one would read as Media Foundation failing) under
  // `name` (UTF-8; nothing: the host's default) and waits until it has. On
  // failure nothing, with the status and reason in *status and *error.
  static std::unique_ptr<HostSink> Start(const VideoMode& mode,
                                         const std::optional<std::string>& name,
                                         zarn_status* status, std::string* error);

  HostSink(const HostSink&) = delete;
  HostSink& operator=(const HostSink&) = delete;
  ~HostSink() override;

  zarn_status Send(FrameConverter& converter, const std::uint8_t* frame, std::size_t stride,
                   std::uint64_t timestamp, std::string* error) override;
  int host_exit_code() const override;
  // Ends the host's input and waits for it, within twice kCloseTimeout
  // (then it is killed). ZARN_OK when it exited with 0.
  zarn_status Close(std::string* error) override;

 private:
  HostSink(const VideoMode& mode, std::unique_ptr<HostProcess> host);

  // Waits for the host to end and takes the rest of its messages.
  void CollectExit();
  // True once the host has ended, waiting up to `timeout`.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // The host's end, with its last message, as a sentence.
  std::string DescribeExit() const;

  std::unique_ptr<HostProcess> host_;
  std::string messages_;  // what the host wrote from its start line on
  std::optional<HostExit> exit_;
  PacketBuffer packet_;
};

}  // namespace zarn::producer
