#include "channel/channel.h"

#include "platform/service_shared_memory.h"

namespace zarn {
namespace {

constexpr ChannelMode kDefaultMode{1920, 1080, 30};

bool FitsInSlot(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 3 / 2 <= kSlotCapacity;
}

}  // namespace

bool MapChannel(ChannelMapping& channel, ChannelRole role, const wchar_t* name) {
  if (role == ChannelRole::kProducer) {
    // Once the producer holds the block the service sees, it keeps it even
    // when it cannot be mapped: that is the channel the camera would read.
    channel.handle = platform::CreateServiceSharedMemory(name, kChannelSize);
    channel.reaches_service =
        channel.handle != nullptr || platform::ServiceSeesSessionSharedMemory();
  } else {
    channel.handle = platform::OpenServiceSharedMemory(name, kChannelSize);
    if (channel.handle != nullptr) {
      channel.view = platform::MapSharedMemory(channel.handle, kChannelSize);
    }
    // A block there that cannot be mapped (too small, say) counts as none.
    if (channel.handle != nullptr && channel.view == nullptr) {
      platform::CloseSharedMemory(channel.handle);
      channel.handle = nullptr;
    }
  }
  // Another opener may have created the block already; only if it has not (or
  // it cannot be opened, for whatever reason) do we create it.
  if (channel.handle == nullptr) channel.handle = platform::OpenSharedMemory(name, kChannelSize);
  if (channel.handle == nullptr) channel.handle = platform::CreateSharedMemory(name, kChannelSize);
  if (channel.handle == nullptr) return false;
  if (channel.view == nullptr) {
    channel.view = platform::MapSharedMemory(channel.handle, kChannelSize);
    if (channel.view == nullptr) return false;
  }
  channel.header = static_cast<ChannelHeader*>(channel.view);
  channel.slots = reinterpret_cast<FrameSlot*>(static_cast<std::uint8_t*>(channel.view) +
                                               sizeof(ChannelHeader));
  return true;
}

void InitializeChannelHeader(ChannelHeader& header) {
  // The magic is the only check made on an existing block; a block that has it
  // keeps its counts, mode and slots.
  if (LoadShared(header.magic) == kChannelMagic) return;
  StoreShared(header.magic, kChannelMagic);
  StoreShared(header.version, kChannelVersion);
  StoreShared(header.slot_capacity, kSlotCapacity);
  StoreShared(header.slot_count, kSlotCount);
}

bool OpenChannel(ChannelMapping& channel, const wchar_t* name) {
  if (!MapChannel(channel, ChannelRole::kConsumer, name)) return false;
  InitializeChannelHeader(*channel.header);
  StoreShared(channel.header->attached, 1u);
  return true;
}

void CloseChannel(ChannelMapping& channel) {
  if (channel.header != nullptr) StoreShared(channel.header->attached, 0u);
  if (channel.view != nullptr) platform::UnmapSharedMemory(channel.view, kChannelSize);
  if (channel.handle != nullptr) platform::CloseSharedMemory(channel.handle);
  channel = ChannelMapping{};
}

ChannelMode EffectiveMode(const ChannelHeader* header) {
  if (header == nullptr) return kDefaultMode;
  const std::uint32_t width = LoadShared(header->width);
  const std::uint32_t height = LoadShared(header->height);
  const std::uint32_t fps = LoadShared(header->fps);
  ChannelMode mode{width != 0 ? width : kDefaultMode.width,
                   height != 0 ? height : kDefaultMode.height, fps != 0 ? fps : kDefaultMode.fps};
  if (!FitsInSlot(mode.width, mode.height)) return kDefaultMode;
  return mode;
}

}  // namespace zarn
