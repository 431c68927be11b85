// A published camera fed from code: each frame checked, converted to NV12
// and handed to the camera's sink (published from this process, or through a
// started host), and the pace kept on absolute deadlines. What the C API
// (zarn_producer.h) hands out as a zarn_camera.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "producer/frame_converter.h"
#include "producer/frame_pacer.h"
#include "producer/frame_sink.h"
#include "producer/rate_meter.h"
#include "protocol/video_mode.h"
#include "zarn/zarn_producer.h"

namespace zarn::producer {

// What an application opens a camera with: the mode, and what only the
// producer carries, the name (UTF-8, as the C API takes it), the pixel
// format of the frames it will send and where the camera is published.
struct CameraSettings : VideoMode {
  std::optional<std::string> name;  // nothing: the default name
  PixelFormat format = PixelFormat::kRgb;
  bool use_host = false;  // published by a started zarn-camera-host, not this process
};

class Producer {
 public:
  // Publishes the camera and returns once it is published. On failure
  // nothing, with the status and reason in *status and *error.
  static std::unique_ptr<Producer> Open(const CameraSettings& settings, zarn_status* status,
                                        std::string* error);

  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  // Closes the camera if Close has not.
  ~Producer();

  // Converts and publishes one frame (see zarn_camera_send); refused in a
  // process forked from the one that opened the camera.
  zarn_status Send(const std::uint8_t* frame, std::size_t size, std::size_t stride,
                   std::string* error);

  // Sleeps until the next frame is due (see zarn_camera_sleep_until_next_frame).
  void SleepUntilNextFrame();

  std::uint64_t frames_sent() const { return frames_sent_; }
  double current_fps() const { return meter_.PerSecond(RateMeter::Clock::now()); }
  const CameraSettings& settings() const { return settings_; }
  const std::string& name() const { return name_; }

  // The host's exit code once it has ended (128 + signal when killed), or -1.
  int host_exit_code() const { return sink_->host_exit_code(); }

  // Removes the camera (see zarn_camera_close).
  zarn_status Close(std::string* error) { return sink_->Close(error); }

 private:
  Producer(const CameraSettings& settings, std::unique_ptr<FrameSink> sink);

  CameraSettings settings_;
  std::string name_;
  std::unique_ptr<FrameSink> sink_;
  FrameConverter converter_;
  FramePacer pacer_;
  std::uint64_t next_due_ = 1;
  std::uint64_t frames_sent_ = 0;
  RateMeter meter_;
  int owner_pid_;  // the process that opened the camera, the only one that may send
};

}  // namespace zarn::producer
