#include "channel/frame_fill.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "channel/internal/frame_fill_with.h"

namespace zarn {
namespace {

using internal::FrameCopy;

constexpr std::uint8_t kBlackLuma = 0;
constexpr std::uint8_t kNeutralChroma = 128;

void WriteBlack(std::uint8_t* destination, std::uint64_t luma_bytes, std::uint64_t total_bytes) {
  std::memset(destination, kBlackLuma, luma_bytes);
  std::memset(destination + luma_bytes, kNeutralChroma, total_bytes - luma_bytes);
}

void PlainCopy(std::uint8_t* destination, const std::uint8_t* source, std::size_t size, void*) {
  std::memcpy(destination, source, size);
}

// The newest slot, when it holds a complete frame, with the write count it was
// chosen by; null otherwise.
const FrameSlot* NewestFrame(const ChannelMapping& channel, std::uint32_t* chosen_at) {
  const ChannelHeader& header = *channel.header;
  if (LoadShared(header.producer_active) == 0) return nullptr;
  if (LoadShared(header.consumed_count) == LoadShared(header.write_count)) return nullptr;
  // The block is always laid out for four slots; a header claiming another
  // count (a divisor of 0 among them) is not to be trusted with an index.
  const std::uint32_t slot_count = LoadShared(header.slot_count);
  if (slot_count == 0 || slot_count > kSlotCount) return nullptr;
  *chosen_at = LoadShared(header.write_count);
  const FrameSlot& slot = channel.slots[(*chosen_at - 1) % slot_count];
  // Ready is read first, behind the producer's fence; the size after it.
  if (LoadShared(slot.ready, std::memory_order_acquire) == 0) return nullptr;
  return &slot;
}

// Copies the newest frame into `destination`; false when there is none or
// the copy may be torn.
bool CopyNewestFrame(const ChannelMapping& channel, std::uint8_t* destination,
                     std::uint64_t frame_bytes, FrameCopy copy, void* context) {
  ChannelHeader& header = *channel.header;
  std::uint32_t chosen_at = 0;
  const FrameSlot* slot = NewestFrame(channel, &chosen_at);
  if (slot == nullptr) return false;
  const std::uint32_t size = LoadShared(slot->size);
  // A size beyond the slot means no frame; the slot is tried again next time.
  if (size > kSlotCapacity) return false;
  copy(destination, slot->payload, std::min<std::uint64_t>(size, frame_bytes), context);
  // The producer writes frame k into slot k AND 3, clearing ready first, so
  // it comes back to this slot for the frame it publishes while the write
  // count is chosen_at + arrival (chosen_at + 3 for the newest slot). A count
  // that got that far, or a cleared flag, may mean a copy of two frames:
  // black then, and the slot is not counted as consumed.
  const auto index = static_cast<std::uint32_t>(slot - channel.slots);
  const std::uint32_t arrival = (index - chosen_at) & (kSlotCount - 1);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (LoadShared(slot->ready) == 0 || LoadShared(header.write_count) - chosen_at >= arrival) {
    return false;
  }
  const std::uint32_t now = LoadShared(header.write_count);
  // A frame published during the copy counts as consumed too: it is never
  // delivered, rather than delivered torn.
  StoreShared(header.consumed_count, now);
  StoreShared(header.delivered_count, LoadShared(header.delivered_count) + 1);
  return true;
}

}  // namespace

bool FillFrameFromChannel(const ChannelMapping& channel, std::uint8_t* destination,
                          std::uint32_t capacity) {
  return internal::FillFrameWith(channel, destination, capacity, &PlainCopy, nullptr);
}

namespace internal {

bool FillFrameWith(const ChannelMapping& channel, std::uint8_t* destination,
                   std::uint32_t capacity, FrameCopy copy, void* context) {
  const ChannelMode mode = EffectiveMode(channel.header);
  const std::uint64_t pixels3 = std::uint64_t{mode.width} * mode.height * 3;
  const std::uint64_t frame_bytes = pixels3 >> 1;
  if (capacity < frame_bytes) {
    WriteBlack(destination, std::uint64_t{capacity} * 2 / 3, capacity);
    return false;
  }
  bool copied = false;
  if (channel.header != nullptr) {
    // Another process may shrink the block under our view: a read that
    // faults ends here, and the picture is black.
    auto read = [&] {
      StoreShared(channel.header->attached, 1u);
      copied = CopyNewestFrame(channel, destination, frame_bytes, copy, context);
    };
    if (!platform::ReadViewsGuarded(read)) copied = false;
  }
  if (copied) return true;
  WriteBlack(destination, (pixels3 & ~std::uint64_t{1}) / 3, frame_bytes);
  return false;
}

}  // namespace internal
}  // namespace zarn
