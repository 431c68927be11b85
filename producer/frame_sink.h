// Where a producer's checked frames go: straight into the channel from this
// process (InProcessSink), or as packets to a started zarn-camera-host
// (HostSink). The camera is published while the sink lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/virtual_camera_facility.h"
#include "producer/frame_converter.h"
#include "zarn/zarn_producer.h"

namespace zarn::producer {

// Why no camera could be made, with what failed (`detail`): where the system
// lacks the facility, which Windows it takes and which this is.
inline std::string NoVirtualCameraReason(const std::string& detail) {
  std::string reason = "this system cannot publish a virtual camera (" + detail + ")";
  if (const auto missing = platform::MissingVirtualCameraFacility()) reason += "; " + *missing;
  return reason;
}

class FrameSink {
 public:
  virtual ~FrameSink() = default;

  // Converts `frame` (rows `stride` apart, 0: packed) with `converter` into
  // the camera's next frame, stamped `timestamp` (100 ns units). On failure
  // the status, with the reason in *error.
  virtual zarn_status Send(FrameConverter& converter, const std::uint8_t* frame, std::size_t stride,
                           std::uint64_t timestamp, std::string* error) = 0;

  // The host's exit code once it has ended (128 + signal when killed); -1
  // while it runs, and always for a camera published in this process.
  virtual int host_exit_code() const = 0;

  // Ends the camera; ZARN_OK when it ended cleanly. Safe to call again.
  virtual zarn_status Close(std::string* error) = 0;
};

}  // namespace zarn::producer
