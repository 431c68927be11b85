// The host's packet intake against any input stream, read from memory through
// a descriptor as standard input would be, into a channel block in memory:
// the write count must equal the number of complete packets before the first
// bad header or short payload, and every ready slot must hold a size from 1
// to the slot capacity.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel/channel.h"
#include "host/frame_intake.h"

namespace {

using zarn::FramePacketHeader;

// Complete packets at the start of the stream, as the intake must count them.
std::uint32_t CompletePackets(const std::uint8_t* data, std::size_t size) {
  std::uint32_t packets = 0;
  for (std::size_t at = 0; size - at >= sizeof(FramePacketHeader);) {
    FramePacketHeader header;
    std::memcpy(&header, data + at, sizeof(header));
    if (header.magic != zarn::kPacketMagic || header.size == 0 ||
        header.size > zarn::kSlotCapacity) {
      break;
    }
    at += sizeof(header);
    if (size - at < header.size) break;
    at += header.size;
    ++packets;
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* block = static_cast<std::uint8_t*>(std::calloc(1, zarn::kChannelSize));
  static const int input = memfd_create("intake", MFD_CLOEXEC);
  if (block == nullptr || input < 0) std::abort();

  zarn::ChannelMapping channel;
  channel.view = block;
  channel.header = reinterpret_cast<zarn::ChannelHeader*>(block);
  channel.slots = reinterpret_cast<zarn::FrameSlot*>(block + sizeof(zarn::ChannelHeader));
  std::memset(channel.header, 0, sizeof(zarn::ChannelHeader));
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    channel.slots[i].ready = 0;
    channel.slots[i].size = 0;
  }
  zarn::InitializeChannelHeader(*channel.header);

  if (ftruncate(input, 0) != 0 || pwrite(input, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(input, 0, SEEK_SET) != 0) {
    std::abort();
  }
  zarn::RunIntake(reinterpret_cast<zarn::platform::InputHandle>(static_cast<intptr_t>(input)),
                  channel);

  if (channel.header->write_count != CompletePackets(data, size)) __builtin_trap();
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    const zarn::FrameSlot& slot = channel.slots[i];
    if (slot.ready != 0 && (slot.size == 0 || slot.size > zarn::kSlotCapacity)) __builtin_trap();
  }
  return 0;
}
