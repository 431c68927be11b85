#include "channel/channel.h"

#include <string>
#include <vector>

namespace zarn {
VideoMode EffectiveMode(const ChannelHeader* header) {
  if (header == nullptr) return kDefaultVideoMode;
  std::uint32_t width = 0, height = 0, fps = 0;
  // A header lost to a block shrunk under the view reads as unset.
  auto read = [&] {
    width = LoadShared(header->width);
    height = LoadShared(header->height);
    fps = LoadShared(header->fps);
  };
  if (!platform::UseViewsGuarded(read)) return kDefaultVideoMode;
  VideoMode mode{width != 0 ? width : kDefaultVideoMode.width,
                 height != 0 ? height : kDefaultVideoMode.height,
                 fps != 0 ? fps : kDefaultVideoMode.fps};
  if (FrameSize(mode) > kSlotCapacity) return kDefaultVideoMode;
  return mode;
}

std::optional<ChannelState> Channel::ReadState() const {
  if (header_ == nullptr) return std::nullopt;
  ChannelState state;
  auto read = [&] {
    state.write_count = LoadShared(header_->write_count);
    state.consumed_count = LoadShared(header_->consumed_count);
    state.producer_active = LoadShared(header_->producer_active) != 0;
    state.delivered_count = LoadShared(header_->delivered_count);
  };
  if (!platform::UseViewsGuarded(read)) return std::nullopt;
  state.mode = EffectiveMode(header_);
  return state;
}

bool Channel::intact() const {
  return is_open() && handle_ && platform::SharedMemoryIntact(handle_, kChannelSize);
}

bool Channel::WaitForFrame(std::uint32_t seen, std::chrono::nanoseconds timeout) const {
  if (header_ == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint32_t count = seen;
    auto read = [&] { count = LoadShared(header_->write_count, std::memory_order_acquire); };
    // A block shrunk under the view has no frame to wait for.
    if (!platform::UseViewsGuarded(read)) return false;
    if (count != seen) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    platform::SleepWhileWordIs(&header_->write_count, seen, left);
  }
}

Channel Channel::Open(platform::ChannelUse use, const wchar_t* name, Role role,
                      std::wstring* block) {
  Channel channel;
  channel.role_ = role;
  const std::vector<platform::ChannelPlace> places = platform::LocateChannel(use, name);
  for (const platform::ChannelPlace& place : places) {
    channel.handle_ = platform::OpenChannelPlace(place, name, kChannelSize);
    if (!channel.handle_) continue;
    if (channel.MapView() || place.keep_unmapped) {
      if (role == Role::kProducer) channel.reaches_service_ = place.reaches_service;
      if (block != nullptr) *block = place.block;
      return channel;
    }
    platform::CloseSharedMemory(channel.handle_);
    channel.handle_ = nullptr;
  }
  // With no block at all, a producer goes by the place it would have made one
  // in: whether the camera service would have seen its frames there.
  if (role == Role::kProducer && !places.empty() && places.back().create) {
    channel.reaches_service_ = places.back().reaches_service;
  }
  return channel;
}

bool Channel::MapView() {
  void* view = platform::MapSharedMemory(handle_, kChannelSize);
  if (view == nullptr) return false;
  header_ = static_cast<ChannelHeader*>(view);
  slots_ = reinterpret_cast<FrameSlot*>(static_cast<std::uint8_t*>(view) + sizeof(ChannelHeader));
  return true;
}

Channel Channel::OpenOrCreate(const wchar_t* name) {
  Channel channel = Open(platform::ChannelUse::kCamera, name, Role::kConsumer, nullptr);
  if (channel.is_open()) {
    channel.InitializeHeader();
    StoreShared(channel.header_->attached, 1u);
  }
  return channel;
}

Channel Channel::OpenAsProducer(const VideoMode& mode, const wchar_t* name) {
  return OpenProducer(platform::ChannelUse::kProducer, mode, name);
}

Channel Channel::OpenServiceProducer(const VideoMode& mode, const wchar_t* name) {
  return OpenProducer(platform::ChannelUse::kProducerMoving, mode, name);
}

Channel Channel::OpenProducer(platform::ChannelUse use, const VideoMode& mode,
                              const wchar_t* name) {
  std::wstring block;
  Channel channel = Open(use, name, Role::kProducer, &block);
  // The block has one writer whichever session it comes from: the claim is
  // named after the block the producer holds.
  if (channel.is_open()) channel.Produce(mode, block.c_str());
  return channel;
}

void Channel::Produce(const VideoMode& mode, const wchar_t* claim_name) {
  // The claim comes before any write: a second producer would garble the
  // first one's frames and leave its own mode behind.
  int holder_pid = 0;
  if (!platform::ClaimSoleWriter(handle_, claim_name, &holder_pid)) {
    CloseUntouched();
    another_producer_ = true;
    other_producer_pid_ = holder_pid;
    return;
  }
  ChannelHeader& header = *header_;
  InitializeHeader();
  StoreShared(header.width, mode.width);
  StoreShared(header.height, mode.height);
  StoreShared(header.fps, mode.fps);
  // After the mode: a reader that sees the pixel format finds the mode whole.
  StoreShared(header.pixel_format, kPixelFormatNv12, std::memory_order_release);
  StoreShared(header.attached, 1u);
}

Channel Channel::OpenExisting(const wchar_t* name) {
  return Open(platform::ChannelUse::kObserver, name, Role::kObserver, nullptr);
}

Channel::Channel(Channel&& other) noexcept
    : handle_(other.handle_),
      header_(other.header_),
      slots_(other.slots_),
      role_(other.role_),
      another_producer_(other.another_producer_),
      other_producer_pid_(other.other_producer_pid_),
      reaches_service_(other.reaches_service_) {
  other.Reset();
}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    header_ = other.header_;
    slots_ = other.slots_;
    role_ = other.role_;
    another_producer_ = other.another_producer_;
    other_producer_pid_ = other.other_producer_pid_;
    reaches_service_ = other.reaches_service_;
    other.Reset();
  }
  return *this;
}

void Channel::InitializeHeader() {
  // The magic is the only check made on an existing block; a block that has it
  // keeps its counts, mode and slots.
  ChannelHeader& header = *header_;
  if (LoadShared(header.magic) == kChannelMagic) return;
  StoreShared(header.magic, kChannelMagic);
  StoreShared(header.version, kChannelVersion);
  StoreShared(header.slot_capacity, kSlotCapacity);
  StoreShared(header.slot_count, kSlotCount);
}

void Channel::Close() {
  if (header_ != nullptr) {
    // A header lost to a block shrunk under the view has no flags to clear.
    auto clear = [this] {
      if (role_ == Role::kProducer) StoreShared(header_->producer_active, 0u);
      if (role_ != Role::kObserver) StoreShared(header_->attached, 0u);
    };
    platform::UseViewsGuarded(clear);
    platform::UnmapSharedMemory(header_, kChannelSize);
  }
  if (handle_) platform::CloseSharedMemory(handle_);
  Reset();
}

void Channel::CloseUntouched() {
  role_ = Role::kObserver;  // closing clears nothing
  Close();
}

void Channel::Reset() {
  handle_ = nullptr;
  header_ = nullptr;
  slots_ = nullptr;
  role_ = Role::kObserver;
  another_producer_ = false;
  other_producer_pid_ = 0;
  reaches_service_ = false;
}

}  // namespace zarn
