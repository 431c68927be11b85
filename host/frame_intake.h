// The host's intake: frame packets from standard input into the channel.
//
// Packets (protocol/frame_packet.h) are read header first; payloads go straight
// into the shared slot, never through a buffer of our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "channel/channel.h"
#include "platform/standard_streams.h"
#include "protocol/frame_packet.h"

namespace zarn {

// Reads exactly `count` bytes, asking each time for just the bytes still
// missing. False when a read fails or the input ends first.
bool ReadExactly(platform::InputHandle input, std::uint8_t* destination, std::uint32_t count);

// Publishes packets from `input` until the input ends or fails, a payload is
// cut short (its slot stays not ready), or a header is bad, which is reported
// on standard error. Nothing is skipped to resynchronise. Each packet goes
// into the open channel that `channel` returns when its header has arrived.
void RunIntake(platform::InputHandle input, const std::function<Channel&()>& channel);

}  // namespace zarn
