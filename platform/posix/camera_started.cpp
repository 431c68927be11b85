// The published record is the word: a process whose camera's Start succeeded
// has one, locked, for as long as the camera is published.
#include "platform/camera_started.h"

#include "platform/published_cameras.h"

namespace zarn::platform {

CameraStartedSignal::CameraStartedSignal(CameraStartedSignal&&) noexcept = default;
CameraStartedSignal& CameraStartedSignal::operator=(CameraStartedSignal&&) noexcept = default;
CameraStartedSignal::~CameraStartedSignal() = default;

CameraStartedSignal CameraStartedSignal::Raise() { return {}; }

CameraStartedWatch::CameraStartedWatch(int pid) : pid_(pid) {}

CameraStartedWatch::~CameraStartedWatch() = default;

bool CameraStartedWatch::Started() const {
  for (const auto& camera : ListPublishedCameras()) {
    if (camera.owner_pid == pid_) return true;
  }
  return false;
}

}  // namespace zarn::platform
