// The newest-frame fill with the copy of the payload handed in, so that tests
// can make it slow and let the producer lap it. Production code calls
// Channel::Fill, which copies with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/channel.h"

namespace zarn::internal {

// Copies `size` bytes of a slot's payload from `source` into `destination`.
using FrameCopy = void (*)(std::uint8_t* destination, const std::uint8_t* source, std::size_t size,
                           void* context);

// EffectiveMode of a header, read without a guard of its own: for a caller
// already inside a guarded read (platform::UseViewsGuarded).
VideoMode ReadEffectiveMode(const ChannelHeader& header);

// Channel::Fill, copying the payload with `copy(…, context)`.
bool FillFrameWith(const Channel& channel, std::uint8_t* destination, std::uint32_t capacity,
                   FrameCopy copy, void* context);

}  // namespace zarn::internal
