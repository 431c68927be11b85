// Frames published from this process: the camera published through
// CameraPublisher, as a host would, and each frame converted straight into
// the channel's next slot and published there. No second process, no pipe:
// the camera ends with the sink, or with the process however it ends (the
// camera's record and the channel's claim go with it).
#pragma once

#include <memory>
#include <string>

#include "producer/frame_sink.h"
#include "protocol/video_mode.h"
#include "publisher/camera_publisher.h"
#include "zarn/zarn_producer.h"

namespace zarn::producer {

class InProcessSink final : public FrameSink {
 public:
  // Publishes a camera in `mode` (a supported mode) under `name`. On failure
  // nothing, with the status and reason in *status and *error.
  static std::unique_ptr<InProcessSink> Publish(const VideoMode& mode, const std::wstring& name,
                                                zarn_status* status, std::string* error);

  InProcessSink(const InProcessSink&) = delete;
  InProcessSink& operator=(const InProcessSink&) = delete;
  ~InProcessSink() override {
    std::string ignored;
    Close(&ignored);
  }

  zarn_status Send(FrameConverter& converter, const std::uint8_t* frame, std::size_t stride,
                   std::uint64_t timestamp, std::string* error) override;
  int host_exit_code() const override { return -1; }
  // Removes the camera, in the publisher's teardown order. Safe to call again.
  zarn_status Close(std::string* error) override;

 private:
  InProcessSink(std::unique_ptr<CameraPublisher> publisher, std::uint32_t frame_size)
      : publisher_(std::move(publisher)), frame_size_(frame_size) {}

  std::unique_ptr<CameraPublisher> publisher_;
  std::uint32_t frame_size_;
};

}  // namespace zarn::producer
