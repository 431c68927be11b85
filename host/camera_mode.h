// The host's camera mode: what its command line says, and whether it is a mode
// the camera can run in. A VideoMode with the camera's friendly name, which
// only the host carries (it hands it to the virtual-camera facility).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/camera_identity.h"
#include "protocol/video_mode.h"

namespace zarn {

struct CameraMode : VideoMode {
  CameraMode() : VideoMode(kDefaultVideoMode) {}
  std::wstring name = kDefaultCameraName;
};

// Base-10 text to a signed 32-bit number as the C runtime's wide conversion
// does it on Windows: leading white space skipped, one optional sign, digits
// up to the first other character, 0 without a digit, and saturation at the
// 32-bit limits.
std::int32_t ParseDecimal(const wchar_t* text);

// Reads "--width", "--height", "--fps" and "--name", each followed by its
// value, over the defaults. Other pairs are skipped whole, a trailing lone
// argument is ignored, and a later option overrides an earlier one. Negative
// numbers are kept as their unsigned 32-bit pattern (and so fail validation).
CameraMode ParseCommandLine(int argc, const wchar_t* const* argv);

// A mode the camera runs in (protocol/video_mode.h).
bool ValidateCameraMode(const CameraMode& mode);

}  // namespace zarn
