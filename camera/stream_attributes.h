// The attributes the camera service reads from every stream of a camera
// source, set on stream 0's descriptor and on each store the source hands out
// for stream 0: a video capture stream (preview is not for sources like ours),
// identifier 0, shared between apps, colour frames.
#pragma once

#include "platform/platform.h"

namespace zarn {

// Sets the four attributes in `attributes`; the first failure of a set call,
// else S_OK.
HRESULT SetCaptureStreamAttributes(IMFAttributes* attributes);

}  // namespace zarn
