// What the camera service offers PipeWire: one NV12 format of the camera's
// current mode in the camera's colour encoding (protocol/colour_encoding.h), buffers of one plane
// with rows `width` bytes apart, and a header meta for the sequence number and presentation time.
//
// The parameters are built into a caller's spa_pod_builder and live in its
// memory.
#pragma once

#include <spa/pod/builder.h>

#include <cstdint>
#include <optional>

#include "protocol/video_mode.h"

namespace zarn::service {

// The EnumFormat parameter: NV12 at exactly the mode's size and rate, with
// its colour matrix, range, primaries and transfer function.
const spa_pod* BuildEnumFormat(spa_pod_builder* builder, const VideoMode& mode);

// The Buffers parameter for a negotiated mode: one block of FrameSize, stride
// `width`, in memory PipeWire can share with consumers.
const spa_pod* BuildBuffers(spa_pod_builder* builder, const VideoMode& mode);

// The Meta parameter asking for a spa_meta_header on every buffer.
const spa_pod* BuildHeaderMeta(spa_pod_builder* builder);

// The mode of a negotiated Format parameter; nothing when it is not raw NV12
// video of a usable size.
std::optional<VideoMode> ParseFormat(const spa_pod* format);

}  // namespace zarn::service
