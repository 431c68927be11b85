// ZarnMediaStream's IMFMediaStream2: the stream's own state, set and read by
// the camera pipeline apart from the source's commands.
#include "camera/media_stream.h"

namespace zarn {

HRESULT ZarnMediaStream::SetStreamState(MF_STREAM_STATE value) {
  std::optional<MFWORKITEM_KEY> armed;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kShutDown) return MF_E_SHUTDOWN;
    switch (value) {
      // As the source's Stop and Pause: the requests that wait get no sample.
      case MF_STREAM_STATE_STOPPED:
        state_ = State::kStopped;
        armed = DropRequests();
        break;
      case MF_STREAM_STATE_PAUSED:
        state_ = State::kPaused;
        armed = DropRequests();
        break;
      case MF_STREAM_STATE_RUNNING:
        // Samples are timed on from the last one: the stream is not restarted.
        state_ = State::kStarted;
        break;
      default: return E_INVALIDARG;
    }
  }
  // Outside the mutex, as the platform may wait for the item's callback.
  if (armed) MFCancelWorkItem(*armed);
  Wake();
  return S_OK;
}

HRESULT ZarnMediaStream::GetStreamState(MF_STREAM_STATE* value) {
  if (value == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::kStopped: *value = MF_STREAM_STATE_STOPPED; return S_OK;
    case State::kPaused: *value = MF_STREAM_STATE_PAUSED; return S_OK;
    case State::kStarted: *value = MF_STREAM_STATE_RUNNING; return S_OK;
    case State::kShutDown: break;
  }
  return MF_E_SHUTDOWN;
}

}  // namespace zarn
