// The camera as a camera node holds it while consumers stream: opened as the
// camera service opens it (client/camera_client.h), asked for one sample at
// a time, and let go when the last consumer goes.
//
// A camera that would not open, or broke (a failed request, or no sample for
// five seconds, where the camera sends black at its mode's rate without
// frames), is closed and due to be opened again a second later: consumers
// that stream would otherwise wait for good on a picture that never comes.
// A failure is said once for a run of attempts that fail alike.
//
// The clock is given, so that what is due when is tested without waiting.
//
// Threads: one thread at a time, the service's main loop; `arrived` is called
// where the platform runs its work items (the service's loop once it runs
// them there, service/loop_executor.h; a worker thread otherwise).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "client/camera_client.h"
#include "platform/published_cameras.h"

namespace zarn::service {

class CameraSession {
 public:
  using Clock = std::chrono::steady_clock;

  enum class State {
    kIdle,       // closed: no consumer streams
    kStreaming,  // open, a sample asked for
    kFailed,     // would not open or broke: due to be opened again
  };

  // How long a camera that failed is left before it is opened again.
  static constexpr auto kReopenAfter = std::chrono::seconds(1);
  // How long the camera may take to answer a request: it sends black at the
  // mode's rate without frames (a second at most), so one that has sent
  // nothing for this long has broken.
  static constexpr auto kSampleTimeout = std::chrono::seconds(5);

  // `log` takes what people are told: why the camera failed.
  explicit CameraSession(std::function<void(const std::string&)> log,
                         std::function<Clock::time_point()> now = Clock::now);
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  // Opens `camera`, idle or failed, starts it and asks for its first
  // sample; `arrived` is called each time a sample asked for is in. False
  // when the camera would not: the session has failed.
  bool Open(const platform::PublishedCamera& camera, const std::function<void()>& arrived);
  // Lets go of the camera; nothing when idle.
  void Close();
  // Closes the camera that broke for `reason`; due to be opened again at reopen_at().
  void Fail(const std::string& reason);

  State state() const { return state_; }
  Clock::time_point reopen_at() const { return reopen_at_; }

  // Whether the sample asked for is in. A camera that sent none by
  // sample_due() has broken: the session fails.
  bool SampleIn();
  Clock::time_point sample_due() const { return requested_at_ + kSampleTimeout; }

  // Hands the sample that is in to `use` (null when the camera failed to
  // give it), then asks for the next one; a camera that failed either has
  // broken, and the session fails after `use`.
  void TakeSample(const std::function<void(const client::FrameView*)>& use);

 private:
  std::function<void(const std::string&)> log_;
  std::function<Clock::time_point()> now_;
  client::CameraClient client_;
  State state_ = State::kIdle;
  std::string failure_;  // why the camera last failed; empty once it streams
  Clock::time_point reopen_at_;
  Clock::time_point requested_at_;  // when the sample was last asked for
};

}  // namespace zarn::service
