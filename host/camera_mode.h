// The host's camera mode: what its command line says, and whether it is a mode
// the camera can run in.
#pragma once

#include <cstdint>
#include <string>

#include "camera/camera_class.h"

namespace zarn {

struct CameraMode {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::wstring name = kZarnCameraFriendlyName;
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

// A mode the camera runs in (channel/mode_limits.h).
bool ValidateCameraMode(const CameraMode& mode);

}  // namespace zarn
