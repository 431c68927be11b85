#include "channel/channel.h"

namespace zarn {
namespace {

constexpr ChannelMode kDefaultMode{1920, 1080, 30};

bool FitsInSlot(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 3 / 2 <= kSlotCapacity;
}

}  // namespace

bool MapChannel(ChannelMapping& channel, const wchar_t* name) {
  // Another opener may have created the block already; only if it has not (or
  // it cannot be opened, for whatever reason) do we create it.
  channel.handle = platform::OpenSharedMemory(name, kChannelSize);
  if (channel.handle == nullptr) channel.handle = platform::CreateSharedMemory(name, kChannelSize);
  if (channel.handle == nullptr) return false;
  channel.view = platform::MapSharedMemory(channel.handle, kChannelSize);
  if (channel.view == nullptr) return false;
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
  if (!MapChannel(channel, name)) return false;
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
  std::uint32_t width = 0, height = 0, fps = 0;
  // A header lost to a block shrunk under the view reads as unset.
  auto read = [&] {
    width = LoadShared(header->width);
    height = LoadShared(header->height);
    fps = LoadShared(header->fps);
  };
  if (!platform::ReadViewsGuarded(read)) return kDefaultMode;
  ChannelMode mode{width != 0 ? width : kDefaultMode.width,
                   height != 0 ? height : kDefaultMode.height, fps != 0 ? fps : kDefaultMode.fps};
  if (!FitsInSlot(mode.width, mode.height)) return kDefaultMode;
  return mode;
}

}  // namespace zarn
