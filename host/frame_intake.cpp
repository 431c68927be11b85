#include "host/frame_intake.h"

#include <cstring>

#include "protocol/host_exit.h"

namespace zarn {

bool ReadExactly(platform::InputHandle input, std::uint8_t* destination, std::uint32_t count) {
  while (count > 0) {
    std::uint32_t read = 0;
    // A successful read of 0 bytes is the end of input; without this test the loop would never
    // finish.
    if (!platform::ReadInput(input, destination, count, &read) || read == 0) return false;
    destination += read;
    count -= read;
  }
  return true;
}

void RunIntake(platform::InputHandle input, const std::function<Channel&()>& channel) {
  for (;;) {
    std::uint8_t raw[sizeof(FramePacketHeader)];
    if (!ReadExactly(input, raw, sizeof(raw))) return;
    FramePacketHeader packet;
    std::memcpy(&packet, raw, sizeof(packet));
    if (packet.magic != kPacketMagic || packet.size == 0 || packet.size > kSlotCapacity) {
      platform::PrintError(kHostBadPacketLine);
      return;
    }
    const bool complete = channel().Publish(
        packet.size, packet.timestamp,
        [&](std::uint8_t* payload) { return ReadExactly(input, payload, packet.size); });
    if (!complete) return;
  }
}

}  // namespace zarn
