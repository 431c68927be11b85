// The host's packet intake against any input stream, read from memory through
// a descriptor as standard input would be, into a channel block of its own:
// the write count must equal the number of complete packets before the first
// bad header or short payload, and every ready slot must hold a size from 1
// to the slot capacity.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
  static const std::wstring name = L"Local\\ZarnIntakeFuzz." + std::to_wstring(getpid());
  static zarn::Channel channel = zarn::Channel::OpenOrCreate(name.c_str());
  static const int input = memfd_create("intake", MFD_CLOEXEC);
  if (!channel.is_open() || input < 0) std::abort();

  std::memset(channel.header(), 0, sizeof(zarn::ChannelHeader));
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    channel.slots()[i].ready = 0;
    channel.slots()[i].size = 0;
  }
  channel.header()->magic = zarn::kChannelMagic;
  channel.header()->slot_count = zarn::kSlotCount;

  if (ftruncate(input, 0) != 0 || pwrite(input, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(input, 0, SEEK_SET) != 0) {
    std::abort();
  }
  zarn::RunIntake(
      zarn::platform::InputHandle(reinterpret_cast<void*>(static_cast<intptr_t>(input))),
      []() -> zarn::Channel& { return channel; });

  if (channel.header()->write_count != CompletePackets(data, size)) __builtin_trap();
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    const zarn::FrameSlot& slot = channel.slots()[i];
    if (slot.ready != 0 && (slot.size == 0 || slot.size > zarn::kSlotCapacity)) __builtin_trap();
  }
  return 0;
}
