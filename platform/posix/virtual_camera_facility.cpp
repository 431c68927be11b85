// The stand-in's facility is part of it: it is never missing.
#include "platform/virtual_camera_facility.h"

namespace zarn::platform {

std::optional<std::string> MissingVirtualCameraFacility() { return std::nullopt; }

}  // namespace zarn::platform
