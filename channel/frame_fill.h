// The consumer's half of the slot protocol: each sample the camera delivers
// gets the newest frame the producer has published and the consumer has not
// taken yet, or a black picture. A frame is delivered at most once; frames
// published faster than they are requested are skipped for the newest.
//
// The block is written by another process (on Windows, possibly a less trusted
// one): every header value is read once and checked before use, so no value,
// however hostile, makes this read or write outside the block or the
// destination. One bulk copy, no allocation.
#pragma once

#include <cstdint>

#include "channel/channel.h"

namespace zarn {

// Fills `destination` (`capacity` bytes) with the newest unconsumed frame of
// the channel's mode and returns true, or writes black and returns false:
// - a destination smaller than the mode's frame gets a proportional black
//   picture over all of it (two thirds luma 0, the rest chroma 128) and the
//   header is not touched;
// - otherwise black is exactly one frame, and bytes past it are left alone;
// - a copied frame shorter than the mode's frame leaves the rest as it was.
// Sets the attached flag; records the write count as consumed and counts the
// delivery when a frame is copied. The mapping may be empty.
bool FillFrameFromChannel(const ChannelMapping& channel, std::uint8_t* destination,
                          std::uint32_t capacity);

}  // namespace zarn
