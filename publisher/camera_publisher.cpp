#include "publisher/camera_publisher.h"

#include <chrono>
#include <utility>

#include "protocol/camera_identity.h"

namespace zarn {

std::unique_ptr<CameraPublisher> CameraPublisher::Publish(
    const VideoMode& mode, const std::wstring& name,
    const std::function<void(const Channel&)>& on_channel, PublishFailure* failure) {
  HRESULT result = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(result)) {
    *failure = {PublishFailure::Step::kStartup, result};
    return nullptr;
  }

  // Without a block (or a view of it) the camera is still published.
  Channel channel = Channel::OpenAsProducer(mode);
  if (channel.another_producer()) {
    *failure = {PublishFailure::Step::kChannelTaken, S_OK, channel.other_producer_pid()};
    MFShutdown();
    return nullptr;
  }
  on_channel(channel);

  ComPtr<IMFVirtualCamera> camera;
  result = MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                 MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                 name.c_str(), kCameraClassIdText,
                                 /*categories=*/nullptr, /*category_count=*/0, camera.Put());
  if (FAILED(result)) {
    *failure = {PublishFailure::Step::kCreate, result};
    MFShutdown();
    // The mode and the attached flag stay in the block; the claim goes now, so
    // that the next producer, in this process or another, is not refused.
    channel.CloseUntouched();
    return nullptr;
  }

  std::unique_ptr<CameraPublisher> publisher(
      new CameraPublisher(std::move(channel), std::move(camera), mode));
  result = publisher->camera_->Start(nullptr);
  if (FAILED(result)) {
    *failure = {PublishFailure::Step::kStart, result};
    publisher->started_ = false;
    return nullptr;
  }
  publisher->started_signal_ = platform::CameraStartedSignal::Raise();
  return publisher;
}

namespace {

// How often a producer in its own session looks for the block the camera
// service sees.
constexpr std::chrono::seconds kServiceChannelLook{1};

}  // namespace

CameraPublisher::CameraPublisher(Channel channel, ComPtr<IMFVirtualCamera> camera,
                                 const VideoMode& mode)
    : channel_(std::move(channel)), camera_(std::move(camera)) {
  // Only a channel that frames go into can move; without one the host stops.
  if (channel_.is_open() && !channel_.reaches_service()) {
    watcher_ = std::thread([this, mode] { WatchForServiceChannel(mode); });
  }
}

void CameraPublisher::WatchForServiceChannel(VideoMode mode) {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kServiceChannelLook, [this] { return stopping_; })) {
    lock.unlock();
    Channel found = Channel::OpenServiceProducer(mode);
    lock.lock();
    // Another host publishes there: the camera shows its frames, not ours,
    // whatever we do; ours stay where they are.
    if (found.another_producer()) break;
    if (found.is_open()) {
      found_ = std::move(found);
      break;
    }
  }
}

Channel& CameraPublisher::channel() {
  std::lock_guard lock(mutex_);
  // Closing the old one clears its producer_active and attached flags.
  if (found_) {
    channel_ = std::move(*found_);
    found_.reset();
  }
  return channel_;
}

CameraPublisher::~CameraPublisher() {
  if (watcher_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    watcher_.join();
  }
  started_signal_ = {};
  // Result ignored: the camera goes either way.
  if (started_) camera_->Stop();
  // The one teardown, in this order: camera removed, the producer's flags
  // cleared and the block released, Media Foundation shut down, camera released.
  camera_->Remove();
  channel_.Close();
  found_.reset();  // found after the last frame: let go of in the same place
  MFShutdown();
  camera_.Reset();
}

}  // namespace zarn
