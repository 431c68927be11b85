// The camera's COM class as the platform's CLSID: the identifier the host
// publishes the camera under and the library registers itself as
// (protocol/camera_identity.h holds its value, its text form and the
// camera's default name).
#pragma once

#include "platform/platform.h"
#include "protocol/camera_identity.h"

namespace zarn {

inline constexpr CLSID CLSID_ZarnCamera{
    kCameraClassId.data1,
    kCameraClassId.data2,
    kCameraClassId.data3,
    {kCameraClassId.data4[0], kCameraClassId.data4[1], kCameraClassId.data4[2],
     kCameraClassId.data4[3], kCameraClassId.data4[4], kCameraClassId.data4[5],
     kCameraClassId.data4[6], kCameraClassId.data4[7]}};

}  // namespace zarn
