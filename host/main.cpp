// zarn-camera-host: publishes a virtual camera and feeds it the NV12 frames
// that arrive as packets on standard input.
//
// The mode comes from the command line and goes into the frame channel, where
// the camera library reads it. The camera lives as long as this process: when
// the input ends (or brings a bad packet) the camera is stopped and removed.
// A channel another living host publishes on is left alone: this host exits.
// The one thread of its own blocks in reads of standard input; the publisher
// may look for the camera service's channel on another (camera_publisher.h).
#include <cstdio>
#include <string>

#include "channel/channel.h"
#include "host/camera_mode.h"
#include "host/frame_intake.h"
#include "host/usage.h"
#include "platform/standard_streams.h"
#include "protocol/channel_layout.h"
#include "protocol/host_exit.h"
#include "publisher/camera_publisher.h"

int wmain(int argc, wchar_t** argv) {
  using zarn::platform::PrintError;

  switch (zarn::ReadHostRequest(argc, argv)) {
    case zarn::HostRequest::kHelp: std::fputs(zarn::HostUsage().c_str(), stdout); return 0;
    case zarn::HostRequest::kVersion: std::fputs(zarn::HostVersion().c_str(), stdout); return 0;
    case zarn::HostRequest::kPublish: break;
  }
  const zarn::CameraMode mode = zarn::ParseCommandLine(argc, argv);
  if (!zarn::ValidateCameraMode(mode)) {
    PrintError(zarn::kHostInvalidModeLine);
    return zarn::kHostExitNotStarted;
  }

  auto report_channel = [](const zarn::Channel& channel) {
    if (!channel.is_open()) {
      PrintError(
          L"No frame channel: %ls.\n",
          zarn::platform::SharedMemoryProblem(zarn::kChannelName, zarn::kChannelSize).c_str());
    }
  };
  const zarn::platform::InputHandle input = zarn::platform::StandardInput();
  // Asked before the camera is published: a terminal closed as soon as it is
  // published was still one the person typed at.
  const bool typed_input = zarn::platform::IsTerminal(input);
  zarn::PublishFailure failure;
  const auto publisher = zarn::CameraPublisher::Publish(mode, mode.name, report_channel, &failure);
  if (!publisher) {
    const auto result = static_cast<unsigned>(failure.result);
    switch (failure.step) {
      case zarn::PublishFailure::Step::kStartup:
        PrintError(zarn::kHostStartupFailedLine, result);
        return zarn::kHostExitNotStarted;
      case zarn::PublishFailure::Step::kChannelTaken: {
        // Its camera keeps its mode and frames: this host wrote nothing.
        const std::wstring who = failure.producer_pid != 0
                                     ? L" (PID " + std::to_wstring(failure.producer_pid) + L")"
                                     : std::wstring();
        PrintError(zarn::kHostChannelTakenLine, who.c_str());
        return zarn::kHostExitChannelTaken;
      }
      case zarn::PublishFailure::Step::kCreate:
        PrintError(zarn::kHostCreateFailedLine, result);
        return zarn::kHostExitNoVirtualCamera;
      case zarn::PublishFailure::Step::kStart:
        PrintError(zarn::kHostStartFailedLine, result);
        return zarn::kHostExitCameraStartFailed;
    }
  }

  const zarn::Channel& channel = publisher->channel();
  zarn::platform::EnlargeInputPipe(input);
  PrintError(zarn::kHostStartedLine, mode.width, mode.height, mode.fps);
  if (!channel.reaches_service()) {
    PrintError(L"The camera service will not see the frames unless the host runs elevated.\n");
  }
  // A person at a keyboard would otherwise see typed text refused as a packet.
  if (typed_input) PrintError(zarn::kTerminalInputNotice);
  zarn::platform::FlushError();
  if (channel.is_open()) {
    zarn::RunIntake(input, [&]() -> zarn::Channel& { return publisher->channel(); });
  }
  return zarn::kHostExitStopped;
}
