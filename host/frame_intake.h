// The host's intake: frame packets from standard input into the channel.
//
// A packet is a 16-byte header (magic "MRFZ", payload size, opaque timestamp,
// little-endian) followed directly by one NV12 frame of that size. Payloads are
// read straight into the shared slot, never through a buffer of our own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/channel.h"
#include "platform/standard_streams.h"

namespace zarn {

inline constexpr std::uint32_t kPacketMagic = 0x5A46524D;  // "MRFZ" in stream order

struct FramePacketHeader {
  std::uint32_t magic;
  std::uint32_t size;  // 1 to kSlotCapacity
  std::uint64_t timestamp;
};
static_assert(sizeof(FramePacketHeader) == 16);
static_assert(offsetof(FramePacketHeader, magic) == 0);
static_assert(offsetof(FramePacketHeader, size) == 4);
static_assert(offsetof(FramePacketHeader, timestamp) == 8);

// Reads exactly `count` bytes, asking each time for just the bytes still
// missing. False when a read fails or the input ends first.
bool ReadExactly(platform::InputHandle input, std::uint8_t* destination, std::uint32_t count);

// Publishes packets from `input` into the open channel until the input ends or
// fails, a payload is cut short (its slot stays not ready), or a header is bad,
// which is reported on standard error. Nothing is skipped to resynchronise.
void RunIntake(platform::InputHandle input, Channel& channel);

}  // namespace zarn
