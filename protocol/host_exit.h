// zarn-camera-host's contract with whoever starts it: how it ends (its exit
// code) and the fixed lines it writes on standard error, stated once for the
// host, the producer library that starts hosts, and the tests.
//
// The lines are the host's wide printf formats, each with its line end; what
// fills each argument is said beside it. They are for people: a program that
// starts a host waits for its published camera (platform/camera_started.h)
// and reads how it ended from the exit code, never from these lines.
#pragma once

#include <cstddef>
#include <string_view>

#include "protocol/video_mode.h"

namespace zarn {

// Exit codes. A host that published its camera ends with kHostExitStopped,
// whatever ended its intake (end of input, a bad packet).
inline constexpr int kHostExitStopped = 0;
// The mode is invalid, or Media Foundation did not start: a starter that
// checked the mode itself (IsSupportedMode) knows which.
inline constexpr int kHostExitNotStarted = 1;
inline constexpr int kHostExitNoVirtualCamera = 2;    // MFCreateVirtualCamera failed
inline constexpr int kHostExitCameraStartFailed = 3;  // the camera's Start failed
// Another living host publishes on the channel; this one wrote nothing.
inline constexpr int kHostExitChannelTaken = 4;

// The mode is not one IsSupportedMode accepts; exit kHostExitNotStarted.
inline constexpr wchar_t kHostInvalidModeLine[] =
    L"Invalid Tavlo camera mode. Width/height must be even and within "
    L"320x240\u20133840x2160; FPS must be 1\u201360.\n";
static_assert(kMinWidth == 320 && kMinHeight == 240 && kMaxWidth == 3840 && kMaxHeight == 2160 &&
                  kMinFps == 1 && kMaxFps == 60,
              "kHostInvalidModeLine states the limits of protocol/video_mode.h");

// The HRESULT of MFStartup; exit kHostExitNotStarted.
inline constexpr wchar_t kHostStartupFailedLine[] = L"MFStartup failed 0x%08X\n";
// The HRESULT of MFCreateVirtualCamera; exit kHostExitNoVirtualCamera.
inline constexpr wchar_t kHostCreateFailedLine[] = L"MFCreateVirtualCamera failed 0x%08X\n";
// The HRESULT of the camera's Start; exit kHostExitCameraStartFailed.
inline constexpr wchar_t kHostStartFailedLine[] = L"vcam->Start failed 0x%08X\n";
// " (PID n)" naming the other host, or nothing; exit kHostExitChannelTaken.
inline constexpr wchar_t kHostChannelTakenLine[] =
    L"Another host%ls is publishing to this channel; this host leaves it alone.\n";
// Width, height and fps, once the camera has started; the name is fixed.
inline constexpr wchar_t kHostStartedLine[] = L"Tavlo Virtual Camera started %ux%u@%u\n";
// The start line up to its first argument, the same for every mode. (A loop,
// not find: GCC cannot evaluate that as a constant under UBSan.)
inline constexpr std::wstring_view kHostStartedLineStart = [] {
  std::size_t length = 0;
  while (kHostStartedLine[length] != L'%') ++length;
  return std::wstring_view(kHostStartedLine, length);
}();
// A packet header that is not one; intake ends, and the host exits
// kHostExitStopped after its orderly stop.
inline constexpr wchar_t kHostBadPacketLine[] = L"Invalid Tavlo frame packet.\n";

}  // namespace zarn
