// Whether this system has the virtual-camera facility, and if not, why: a
// program that cannot publish a camera says which Windows it needs and which
// it runs on.
#pragma once

#include <optional>
#include <string>

namespace zarn::platform {

// Nothing when MFCreateVirtualCamera can be had (always, on the stand-in);
// otherwise the sentence "the camera needs Windows 11 (build 22000 or
// later); this is build N", N being the running system's build.
std::optional<std::string> MissingVirtualCameraFacility();

}  // namespace zarn::platform
