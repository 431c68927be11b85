// The NV12 media types the camera advertises and the descriptor of its one
// stream (identifier 0). The current type is the mode the host wrote into the
// frame channel; the fixed sizes of kExtraSizes that differ from it are
// offered beside it at the same frame rate.
#pragma once

#include "platform/platform.h"

namespace zarn {

struct VideoSize {
  UINT32 width;
  UINT32 height;
};

// Offered besides the channel's mode, in this order.
inline constexpr VideoSize kExtraSizes[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

// A new progressive NV12 video type of that size and rate, square pixels and a
// top-down stride of `width`, then the camera's colour encoding
// (protocol/colour_encoding.h), or the failure of MFCreateMediaType.
HRESULT BuildVideoMediaType(UINT32 width, UINT32 height, UINT32 fps, IMFMediaType** type);

// The descriptor of stream 0: the channel's mode first and current (1920 x 1080
// at 30 when the channel cannot be opened or its fields are 0), then the other
// sizes of kExtraSizes at its frame rate, carrying the attributes of a capture
// stream (stream_attributes.h). Built once per media source.
HRESULT BuildStreamDescriptor(IMFStreamDescriptor** descriptor);

// The size of the samples of a stream of `descriptor` whose channel is in a
// mode of `width` x `height`: the current type's frame size when it is one of
// kExtraSizes, else the mode's own (also when there is no current type).
VideoSize SampleSize(IMFStreamDescriptor* descriptor, UINT32 width, UINT32 height);

}  // namespace zarn
