// A manual-reset event in the session's namespace, named after the publishing
// process. Whichever of the two processes comes first creates it, so the
// watcher's handle keeps a word raised before it looked, and after the
// publisher has gone.
#include "platform/camera_started.h"

#include <string>
#include <utility>

#include "platform/platform.h"

namespace zarn::platform {
namespace {

std::wstring EventName(DWORD pid) {
  return L"Local\\ZarnBridge.Camera.v1.Started." + std::to_wstring(pid);
}

// The event of process `pid`, made unset if there is none yet; null when it
// cannot be had.
HANDLE OpenOrCreateEvent(DWORD pid) {
  return CreateEventW(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE,
                      EventName(pid).c_str());
}

void CloseEvent(void* event) {
  if (event != nullptr) CloseHandle(event);
}

}  // namespace

CameraStartedSignal::CameraStartedSignal(CameraStartedSignal&& other) noexcept
    : event_(std::exchange(other.event_, nullptr)) {}

CameraStartedSignal& CameraStartedSignal::operator=(CameraStartedSignal&& other) noexcept {
  if (this != &other) {
    CloseEvent(event_.value());
    event_ = std::exchange(other.event_, nullptr);
  }
  return *this;
}

CameraStartedSignal::~CameraStartedSignal() { CloseEvent(event_.value()); }

CameraStartedSignal CameraStartedSignal::Raise() {
  CameraStartedSignal signal;
  HANDLE event = OpenOrCreateEvent(GetCurrentProcessId());
  if (event == nullptr) return signal;
  // Unset, the word is not given; the handle goes with the signal all the same.
  SetEvent(event);
  signal.event_ = decltype(signal.event_)(event);
  return signal;
}

CameraStartedWatch::CameraStartedWatch(int pid)
    : pid_(pid), event_(OpenOrCreateEvent(static_cast<DWORD>(pid))) {}

CameraStartedWatch::~CameraStartedWatch() { CloseEvent(event_.value()); }

bool CameraStartedWatch::Started() const {
  return event_ && WaitForSingleObject(event_.value(), 0) == WAIT_OBJECT_0;
}

}  // namespace zarn::platform
