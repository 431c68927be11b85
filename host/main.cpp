// zarn-camera-host: publishes a virtual camera and feeds it the NV12 frames
// that arrive as packets on standard input.
//
// The mode comes from the command line and goes into the frame channel, where
// the camera library reads it. The camera lives as long as this process: when
// the input ends (or brings a bad packet) the camera is stopped and removed.
// Single-threaded: the one thread blocks in reads of standard input.
#include "channel/channel.h"
#include "host/camera_mode.h"
#include "host/frame_intake.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standard_streams.h"
#include "protocol/camera_identity.h"

int wmain(int argc, wchar_t** argv) {
  using zarn::platform::PrintError;

  const zarn::CameraMode mode = zarn::ParseCommandLine(argc, argv);
  if (!zarn::ValidateCameraMode(mode)) {
    PrintError(
        L"Invalid Tavlo camera mode. Width/height must be even and within "
        L"320x240\u20133840x2160; FPS must be 1\u201360.\n");
    return 1;
  }

  HRESULT result = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(result)) {
    PrintError(L"MFStartup failed 0x%08X\n", static_cast<unsigned>(result));
    return 1;
  }

  // Without a block (or a view of it) the camera is still published; intake
  // is then skipped and the host stops at once.
  zarn::Channel channel = zarn::Channel::OpenAsProducer(mode);
  if (!channel.is_open()) {
    PrintError(L"No frame channel: %ls.\n",
               zarn::platform::SharedMemoryProblem(zarn::kChannelName, zarn::kChannelSize).c_str());
  } else if (channel.another_producer()) {
    // Both hosts write the one channel; each camera shows frames of either.
    PrintError(L"Warning: another host is publishing to this channel.\n");
  }

  zarn::ComPtr<IMFVirtualCamera> camera;
  result = MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
                                 MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                 mode.name.c_str(), zarn::kCameraClassIdText,
                                 /*categories=*/nullptr, /*category_count=*/0, camera.Put());
  if (FAILED(result)) {
    PrintError(L"MFCreateVirtualCamera failed 0x%08X\n", static_cast<unsigned>(result));
    MFShutdown();
    // The mode and the attached flag stay in the block; the handle and view go
    // with the process.
    channel.KeepUntilExit();
    return 2;
  }

  int exit_code = 0;
  result = camera->Start(nullptr);
  if (FAILED(result)) {
    PrintError(L"vcam->Start failed 0x%08X\n", static_cast<unsigned>(result));
    exit_code = 3;
  } else {
    const zarn::platform::InputHandle input = zarn::platform::StandardInput();
    zarn::platform::EnlargeInputPipe(input);
    PrintError(L"Tavlo Virtual Camera started %ux%u@%u\n", mode.width, mode.height, mode.fps);
    if (!channel.reaches_service()) {
      PrintError(L"The camera service will not see the frames unless the host runs elevated.\n");
    }
    zarn::platform::FlushError();
    if (channel.is_open()) zarn::RunIntake(input, channel);
    // Result ignored: the camera goes either way, and so does the process.
    camera->Stop();
  }

  // The one teardown, in this order: camera removed, the producer's flags
  // cleared and the block released, Media Foundation shut down, camera released.
  camera->Remove();
  channel.Close();
  MFShutdown();
  camera.Reset();
  return exit_code;
}
