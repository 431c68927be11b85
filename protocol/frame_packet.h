// The frame packet on the host's standard input: a 16-byte header (magic
// "MRFZ", payload size, opaque timestamp, little-endian) followed directly by
// one NV12 frame of that size. Shared by the host that reads packets and the
// programs that write them.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace zarn
