// zarn-camera-host: publishes a virtual camera and feeds it the NV12 frames
// that arrive as packets on standard input.
//
// The mode comes from the command line and goes into the frame channel, where
// the camera library reads it. The camera lives as long as this process: when
// the input ends (or brings a bad packet) the camera is stopped and removed.
// Single-threaded: the one thread blocks in reads of standard input.
#include "camera/camera_class.h"
#include "channel/channel.h"
#include "host/camera_mode.h"
#include "host/frame_intake.h"
#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "platform/standard_streams.h"

namespace {

// Clears the producer's flags and releases the block.
void TearDownChannel(zarn::ChannelMapping& channel) {
  if (channel.header != nullptr) zarn::StoreShared(channel.header->producer_active, 0u);
  zarn::CloseChannel(channel);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using zarn::platform::PrintError;

  const zarn::CameraMode mode = zarn::ParseCommandLine(argc, argv);
  if (!zarn::ValidateCameraMode(mode)) {
    PrintError(L"Invalid Tavlo camera mode. Width/height must be even and within "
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
  zarn::ChannelMapping channel;
  if (zarn::MapChannel(channel)) {
    zarn::ChannelHeader& header = *channel.header;
    zarn::InitializeChannelHeader(header);
    zarn::StoreShared(header.width, mode.width);
    zarn::StoreShared(header.height, mode.height);
    zarn::StoreShared(header.fps, mode.fps);
    zarn::StoreShared(header.pixel_format, zarn::kPixelFormatNv12);
    zarn::StoreShared(header.attached, 1u);
  } else if (channel.handle == nullptr) {
    PrintError(L"No frame channel: %ls.\n",
               zarn::platform::SharedMemoryProblem(zarn::kChannelName, zarn::kChannelSize).c_str());
  }

  zarn::ComPtr<IMFVirtualCamera> camera;
  result = MFCreateVirtualCamera(
      MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session,
      MFVirtualCameraAccess_CurrentUser, mode.name.c_str(), zarn::kZarnCameraClsidText,
      /*categories=*/nullptr, /*category_count=*/0, camera.Put());
  if (FAILED(result)) {
    PrintError(L"MFCreateVirtualCamera failed 0x%08X\n", static_cast<unsigned>(result));
    MFShutdown();
    // The mode and the attached flag stay in the block; the handle and view go
    // with the process.
    return 2;
  }

  result = camera->Start(nullptr);
  if (FAILED(result)) {
    PrintError(L"vcam->Start failed 0x%08X\n", static_cast<unsigned>(result));
    camera->Remove();
    TearDownChannel(channel);
    MFShutdown();
    camera.Reset();
    return 3;
  }

  PrintError(L"Tavlo Virtual Camera started %ux%u@%u\n", mode.width, mode.height, mode.fps);
  zarn::platform::FlushError();
  const zarn::platform::InputHandle input = zarn::platform::StandardInput();
  if (channel.view != nullptr) zarn::RunIntake(input, channel);

  // Results ignored: the camera goes either way, and so does the process.
  camera->Stop();
  camera->Remove();
  TearDownChannel(channel);
  MFShutdown();
  camera.Reset();
  return 0;
}
