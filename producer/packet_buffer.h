// One frame packet in memory: the header (protocol/frame_packet.h) and the NV12
// payload side by side, so that the payload is converted straight into place
// and the packet goes out with one write.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/frame_packet.h"

namespace zarn::producer {

class PacketBuffer {
 public:
  explicit PacketBuffer(std::uint32_t payload_size)
      : bytes_(sizeof(FramePacketHeader) + payload_size) {}

  std::uint8_t* payload() { return bytes_.data() + sizeof(FramePacketHeader); }
  std::uint32_t payload_size() const {
    return static_cast<std::uint32_t>(bytes_.size() - sizeof(FramePacketHeader));
  }

  // Writes the header for the payload with `timestamp`; the whole packet.
  const std::uint8_t* Seal(std::uint64_t timestamp) {
    const FramePacketHeader header{kPacketMagic, payload_size(), timestamp};
    std::memcpy(bytes_.data(), &header, sizeof(header));
    return bytes_.data();
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zarn::producer
