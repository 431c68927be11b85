// A published camera fed from code: the host started as a child process, each
// frame converted to NV12 into one reused packet and written to the host, and
// the pace kept on absolute deadlines. What the C API (zarn_producer.h) hands
// out as a zarn_camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "producer/frame_converter.h"
#include "producer/frame_pacer.h"
#include "producer/host_process.h"
#include "producer/packet_buffer.h"
#include "producer/rate_meter.h"
#include "producer/zarn_producer.h"
#include "protocol/video_mode.h"

namespace zarn::producer {

// What an application opens a camera with: the mode, and what only the
// producer carries, the name (UTF-8, as the C API takes it) and the pixel
// format of the frames it will send.
struct CameraSettings : VideoMode {
  std::optional<std::string> name;  // nothing: the default name
  PixelFormat format = PixelFormat::kRgb;
};

class Producer {
 public:
  // How long the host may take to publish the camera.
  static constexpr std::chrono::seconds kStartTimeout{20};
  // How long Close waits for the host after ending its input, and then after
  // asking it to stop, before killing it: another process may hold its input.
  static constexpr std::chrono::seconds kCloseTimeout{5};

  // Starts the host and waits until the camera is published. On failure
  // nothing, with the status and reason in *status and *error.
  static std::unique_ptr<Producer> Open(const CameraSettings& settings, zarn_status* status,
                                        std::string* error);

  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  // Closes the camera if Close has not.
  ~Producer();

  // Converts and writes one frame (see zarn_camera_send).
  zarn_status Send(const std::uint8_t* frame, std::size_t size, std::size_t stride,
                   std::string* error);

  // Sleeps until the next frame is due (see zarn_camera_sleep_until_next_frame).
  void SleepUntilNextFrame();

  std::uint64_t frames_sent() const { return frames_sent_; }
  double current_fps() const { return meter_.PerSecond(RateMeter::Clock::now()); }
  const CameraSettings& settings() const { return settings_; }
  const std::string& name() const { return name_; }

  // The exit code once the host has ended (128 + signal when killed), or -1.
  int host_exit_code() const;

  // Ends the host's input and waits for it, within twice kCloseTimeout
  // (then it is killed). ZARN_OK when it exited with 0.
  zarn_status Close(std::string* error);

 private:
  Producer(const CameraSettings& settings, std::unique_ptr<HostProcess> host);

  // Waits for the host to end and takes the rest of its messages.
  void CollectExit();
  // True once the host has ended, waiting up to `timeout`.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // The host's end, with its last message, as a sentence.
  std::string DescribeExit() const;

  CameraSettings settings_;
  std::string name_;
  std::unique_ptr<HostProcess> host_;
  std::string messages_;  // what the host wrote from its start line on
  std::optional<HostExit> exit_;
  FrameConverter converter_;
  PacketBuffer packet_;
  FramePacer pacer_;
  std::uint64_t next_due_ = 1;
  std::uint64_t frames_sent_ = 0;
  RateMeter meter_;
};

}  // namespace zarn::producer
