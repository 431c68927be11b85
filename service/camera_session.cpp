#include "service/camera_session.h"

#include <utility>

namespace zarn::service {

CameraSession::CameraSession(std::function<void(const std::string&)> log,
                             std::function<Clock::time_point()> now)
    : log_(std::move(log)), now_(std::move(now)) {}

bool CameraSession::Open(const platform::PublishedCamera& camera,
                         const std::function<void()>& arrived) {
  if (state_ == State::kStreaming) return true;
  std::string error;
  if (!client_.Open(camera, &error) || !client_.Start(&error, arrived) ||
      !client_.RequestFrame(&error)) {
    Fail(error);
    return false;
  }
  requested_at_ = now_();
  state_ = State::kStreaming;
  failure_.clear();
  return true;
}

void CameraSession::Close() {
  client_.Close();
  state_ = State::kIdle;
}

void CameraSession::Fail(const std::string& reason) {
  // Said once for a run of attempts that fail alike.
  if (reason != failure_) log_(reason);
  failure_ = reason;
  client_.Close();
  state_ = State::kFailed;
  reopen_at_ = now_() + kReopenAfter;
}

bool CameraSession::SampleIn() {
  if (state_ != State::kStreaming) return false;
  if (client_.FrameArrived()) return true;
  if (now_() >= sample_due()) Fail("the camera sent no sample for five seconds");
  return false;
}

void CameraSession::TakeSample(const std::function<void(const client::FrameView*)>& use) {
  std::string error;
  // The sample is in (SampleIn): taken without waiting.
  bool read = client_.ReceiveFrame([&](const client::FrameView& frame) { use(&frame); }, &error,
                                   std::chrono::nanoseconds::zero());
  if (!read) use(nullptr);
  // The next sample is asked for at once: the camera holds it until it has a frame.
  if (read) read = client_.RequestFrame(&error);
  requested_at_ = now_();
  if (!read) Fail(error);
}

}  // namespace zarn::service
