// Each failed step of publishing becomes the status a host's exit code would
// have given, with the platform's answer in the sentence.
#include "producer/in_process_sink.h"

#include "channel/channel.h"
#include "platform/hresult_text.h"
#include "platform/process_id.h"
#include "platform/shared_memory.h"
#include "platform/wide_text.h"
#include "protocol/channel_layout.h"

namespace zarn::producer {
namespace {

// Who holds the channel, after "another producer": a camera this process
// opened before is not named by its PID, which would read as someone else's.
std::string Holder(int pid) {
  if (pid == 0) return {};
  if (pid == platform::CurrentProcessId()) return " in this process";
  return " (PID " + std::to_string(pid) + ")";
}

}  // namespace

std::unique_ptr<InProcessSink> InProcessSink::Publish(const VideoMode& mode,
                                                      const std::wstring& name, zarn_status* status,
                                                      std::string* error) {
  bool channel_open = false;
  const auto note_channel = [&](const Channel& channel) { channel_open = channel.is_open(); };
  PublishFailure failure;
  auto publisher = CameraPublisher::Publish(mode, name, note_channel, &failure);
  if (!publisher) {
    switch (failure.step) {
      case PublishFailure::Step::kStartup:
        *status = ZARN_ERROR_SYSTEM;
        *error = "Media Foundation did not start (MFStartup failed " +
                 platform::HresultText(failure.result) + ")";
        break;
      case PublishFailure::Step::kChannelTaken:
        *status = ZARN_ERROR_CHANNEL_TAKEN;
        *error = "another producer" + Holder(failure.producer_pid) +
                 " is publishing to the channel; this camera leaves it alone";
        break;
      case PublishFailure::Step::kCreate:
        *status = ZARN_ERROR_NO_VIRTUAL_CAMERA;
        *error = NoVirtualCameraReason("MFCreateVirtualCamera failed " +
                                       platform::HresultText(failure.result));
        break;
      case PublishFailure::Step::kStart:
        *status = ZARN_ERROR_CAMERA_START;
        *error = "the camera failed to start (its Start failed " +
                 platform::HresultText(failure.result) + ")";
        break;
    }
    return nullptr;
  }
  if (!channel_open) {
    // A camera that could only ever show black is no camera to feed.
    *status = ZARN_ERROR_SYSTEM;
    *error = "no frame channel: " +
             platform::WideToUtf8(platform::SharedMemoryProblem(kChannelName, kChannelSize));
    return nullptr;
  }
  // An application may fork (Python's multiprocessing): its children must
  // not keep the channel's claim, which the view holds as much as the handle.
  platform::DropViewInForkedChildren(publisher->channel().header(), kChannelSize);
  *status = ZARN_OK;
  return std::unique_ptr<InProcessSink>(
      new InProcessSink(std::move(publisher), static_cast<std::uint32_t>(FrameSize(mode))));
}

zarn_status InProcessSink::Send(FrameConverter& converter, const std::uint8_t* frame,
                                std::size_t stride, std::uint64_t timestamp, std::string* error) {
  if (!publisher_) {
    *error = "the camera is closed";
    return ZARN_ERROR_ARGUMENT;
  }
  Channel& channel = publisher_->channel();
  // Any process of the user may cut the channel's block short: a write past
  // its new end would end this process with SIGBUS. Looked at before the
  // frame, and guarded during it for a cut that comes meanwhile.
  auto publish = [&] {
    channel.Publish(frame_size_, timestamp, [&](std::uint8_t* payload) {
      converter.Convert(frame, stride, payload);
      return true;
    });
  };
  if (!channel.intact() || !platform::UseViewsGuarded(publish)) {
    *error =
        "the frame channel was cut short by another process, so this camera can send no "
        "more frames: close it and open another";
    return ZARN_ERROR_SYSTEM;
  }
  return ZARN_OK;
}

zarn_status InProcessSink::Close(std::string* /*error*/) {
  if (publisher_) platform::KeepViewInForkedChildren();
  publisher_.reset();
  return ZARN_OK;
}

}  // namespace zarn::producer
