// A mode outside the camera's limits is refused here, from the same limits
// the host checks, before anything is published or any host started: a
// host's exit code 1 then means Media Foundation did not start.
#include "producer/producer.h"

#include "platform/process_id.h"
#include "platform/wide_text.h"
#include "producer/host_sink.h"
#include "producer/in_process_sink.h"
#include "protocol/camera_identity.h"

namespace zarn::producer {

Producer::Producer(const CameraSettings& settings, std::unique_ptr<FrameSink> sink)
    : settings_(settings),
      name_(settings.name.value_or(kDefaultCameraNameUtf8)),
      sink_(std::move(sink)),
      converter_(settings.format, settings.width, settings.height),
      pacer_(settings.fps, 1, FramePacer::Clock::now()),
      owner_pid_(platform::CurrentProcessId()) {}

Producer::~Producer() {
  std::string ignored;
  Close(&ignored);
}

std::unique_ptr<Producer> Producer::Open(const CameraSettings& settings, zarn_status* status,
                                         std::string* error) {
  std::unique_ptr<FrameSink> sink;
  if (!IsSupportedMode(settings)) {
    *status = ZARN_ERROR_INVALID_MODE;
    *error = "the mode " + Describe(settings) + " is not one the camera runs in: width and " +
             "height even and within " + std::to_string(kMinWidth) + "x" +
             std::to_string(kMinHeight) + " to " + std::to_string(kMaxWidth) + "x" +
             std::to_string(kMaxHeight) + ", " + std::to_string(kMinFps) + " to " +
             std::to_string(kMaxFps) + " frames per second";
  } else if (settings.use_host) {
    sink = HostSink::Start(settings, settings.name, status, error);
  } else {
    sink = InProcessSink::Publish(
        settings, platform::Utf8ToWide(settings.name.value_or(kDefaultCameraNameUtf8)), status,
        error);
  }
  if (!sink) return nullptr;
  return std::unique_ptr<Producer>(new Producer(settings, std::move(sink)));
}

zarn_status Producer::Send(const std::uint8_t* frame, std::size_t size, std::size_t stride,
                           std::string* error) {
  // A fork (Python's multiprocessing) has a copy of the camera but neither
  // its channel nor its host: what it sent would go nowhere.
  if (const int pid = platform::CurrentProcessId(); pid != owner_pid_) {
    *error = "this camera belongs to the process that opened it (PID " +
             std::to_string(owner_pid_) + "); process " + std::to_string(pid) +
             ", forked from it, cannot send to it";
    return ZARN_ERROR_ARGUMENT;
  }
  if (!CheckFrameLayout(settings_.format, settings_.width, settings_.height, size, stride, error)) {
    return ZARN_ERROR_FRAME;
  }
  if (frame == nullptr) {
    *error = "the frame is a null pointer";
    return ZARN_ERROR_ARGUMENT;
  }
  const zarn_status status =
      sink_->Send(converter_, frame, stride, FrameTimestamp(frames_sent_, settings_.fps, 1), error);
  if (status == ZARN_OK) {
    ++frames_sent_;
    meter_.Add(RateMeter::Clock::now());
  }
  return status;
}

void Producer::SleepUntilNextFrame() {
  // The difference between deadlines 1 and 0 is one frame interval, about 33 ms at 30 fps.
  const FramePacer::Clock::time_point now = FramePacer::Clock::now();
  // More than a frame behind: start the schedule again rather than rush out
  // the frames missed.
  if (now - pacer_.Deadline(next_due_) > pacer_.Deadline(1) - pacer_.Deadline(0)) {
    pacer_ = FramePacer(settings_.fps, 1, now);
    // Frame 0 of the new schedule is due now, so this call hardly waits and the next one waits a
    // full interval.
    next_due_ = 0;
  }
  pacer_.WaitFor(next_due_);
  ++next_due_;
}

}  // namespace zarn::producer
