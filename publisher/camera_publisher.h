// Publishing a camera: everything a producer does besides writing frames.
// The frame channel opened as its producer with the mode written into it,
// Media Foundation started, the virtual camera created under the camera's
// class and started (and that said to a process waiting for it,
// platform/camera_started.h), and, at the end, the one teardown in its fixed
// order. zarn-camera-host is a command line and a packet intake over this.
//
// Publishing logs nothing: what went wrong comes back as the failed step and
// its HRESULT, and what the channel said at its open is handed to the
// caller's `on_channel` before the camera is created, so that a program can
// tell its user in the order things happen.
//
// One thread uses a publisher. While its channel is one the camera service
// does not see (a host in a user's session, on Windows), a thread of its own
// looks about once a second for the block where the camera service does see
// it, which the channel service may make for this user later (asked by
// another program of the user's, or started after this one); found, the
// publisher claims it and writes the mode there at once, and frames follow
// from the next one on (channel()).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "channel/channel.h"
#include "platform/camera_started.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "protocol/video_mode.h"

namespace zarn {

// Where publishing failed, and the platform's answer there.
struct PublishFailure {
  enum class Step {
    kStartup,       // MFStartup: nothing was opened
    kChannelTaken,  // another living producer publishes on the channel
    kCreate,        // MFCreateVirtualCamera: no virtual-camera facility
    kStart,         // the camera's Start
  };
  Step step = Step::kStartup;
  HRESULT result = S_OK;
  // kChannelTaken: the other producer's process ID, 0 when it cannot be told.
  int producer_pid = 0;
};

class CameraPublisher {
 public:
  // Publishes a camera named `name` in `mode` (a supported mode). On failure
  // nothing, with *failure set, after the teardown that step calls for:
  // - kStartup: nothing to undo;
  // - kChannelTaken: Media Foundation shut down; nothing was written into the
  //   channel, and the other producer's camera goes on as it was;
  // - kCreate: Media Foundation shut down; the channel is closed without a
  //   touch (CloseUntouched), so the mode and the attached flag stay for
  //   whoever comes next, and the claim goes at once;
  // - kStart: the camera removed and the whole teardown done, as ~CameraPublisher.
  // `on_channel` sees the channel right after its open, open or not, unless
  // it was taken.
  static std::unique_ptr<CameraPublisher> Publish(
      const VideoMode& mode, const std::wstring& name,
      const std::function<void(const Channel&)>& on_channel, PublishFailure* failure);

  CameraPublisher(const CameraPublisher&) = delete;
  CameraPublisher& operator=(const CameraPublisher&) = delete;

  // Stops the camera if it runs, then the teardown in its order: camera
  // removed, the producer's flags cleared and the block released, Media
  // Foundation shut down, camera released.
  ~CameraPublisher();

  // The channel the next frame goes into; may be closed (no block could be
  // had: the camera is published all the same and shows black). When the
  // block the camera service sees has been found since the last call, that
  // one, and the one before is let go of as a producer lets go.
  Channel& channel();

 private:
  CameraPublisher(Channel channel, ComPtr<IMFVirtualCamera> camera, const VideoMode& mode);

  // The watching thread: looks for the block the camera service sees until
  // it has it, another producer holds it, or the publisher goes.
  void WatchForServiceChannel(VideoMode mode);

  Channel channel_;
  ComPtr<IMFVirtualCamera> camera_;
  bool started_ = true;
  // Raised once the camera has started, for a process that started this one.
  platform::CameraStartedSignal started_signal_;

  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;         // guarded by mutex_
  std::optional<Channel> found_;  // guarded by mutex_; taken by channel()
  std::thread watcher_;           // joined before the teardown
};

}  // namespace zarn
