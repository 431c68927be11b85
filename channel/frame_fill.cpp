// The consumer's half of the slot protocol (Channel::Fill): each sample the
// camera delivers gets the newest frame the producer has published and the
// consumer has not taken yet, or a black picture. A frame is delivered at most
// once; frames published faster than they are requested are skipped for the
// newest.
//
// The block is written by another process (on Windows, possibly a less trusted
// one): every header value is read once and checked before use, so no value,
// however hostile, makes this read or write outside the block or the
// destination. One bulk copy, no allocation.
#include "channel/channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "channel/internal/frame_fill_with.h"
#include "protocol/nv12_black.h"

namespace zarn {
namespace {

using internal::FrameCopy;

void PlainCopy(std::uint8_t* destination, const std::uint8_t* source, std::size_t size, void*) {
  std::memcpy(destination, source, size);
}

// The newest slot, when it holds a complete frame, with the write count it was
// chosen by; null otherwise.
const FrameSlot* NewestFrame(const ChannelHeader& header, const FrameSlot* slots,
                             std::uint32_t* chosen_at) {
  if (LoadShared(header.producer_active) == 0) return nullptr;
  if (LoadShared(header.consumed_count) == LoadShared(header.write_count)) return nullptr;
  // The block is always laid out for four slots; a header claiming another
  // count (a divisor of 0 among them) is not to be trusted with an index.
  const std::uint32_t slot_count = LoadShared(header.slot_count);
  if (slot_count == 0 || slot_count > kSlotCount) return nullptr;
  *chosen_at = LoadShared(header.write_count);
  const FrameSlot& slot = slots[(*chosen_at - 1) % slot_count];
  // Ready is read first, behind the producer's fence; the size after it.
  if (LoadShared(slot.ready, std::memory_order_acquire) == 0) return nullptr;
  return &slot;
}

// Copies the newest frame into `destination`; false when there is none or
// the copy may be torn.
bool CopyNewestFrame(ChannelHeader& header, const FrameSlot* slots, std::uint8_t* destination,
                     std::uint64_t frame_bytes, FrameCopy copy, void* context) {
  std::uint32_t chosen_at = 0;
  const FrameSlot* slot = NewestFrame(header, slots, &chosen_at);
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
  const auto index = static_cast<std::uint32_t>(slot - slots);
  const std::uint32_t arrival = (index - chosen_at) & (kSlotCount - 1);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (LoadShared(slot->ready) == 0 || LoadShared(header.write_count) - chosen_at >= arrival) {
    return false;
  }
  // A frame published during the copy counts as consumed too: it is never
  // delivered, rather than delivered torn.
  StoreShared(header.consumed_count, LoadShared(header.write_count));
  StoreShared(header.delivered_count, LoadShared(header.delivered_count) + 1);
  return true;
}

}  // namespace

bool Channel::Fill(std::uint8_t* destination, std::uint32_t capacity) const {
  return internal::FillFrameWith(*this, destination, capacity, &PlainCopy, nullptr);
}

namespace internal {

bool FillFrameWith(const Channel& channel, std::uint8_t* destination, std::uint32_t capacity,
                   FrameCopy copy, void* context) {
  ChannelHeader* header = channel.header();
  VideoMode mode = kDefaultVideoMode;
  bool copied = false;
  // Another process may shrink the block under our view: a read that
  // faults ends here, and the picture is black. The mode is read in the same
  // guarded read as the frame, which costs system calls once, not twice.
  auto read = [&] {
    mode = ReadEffectiveMode(*header);
    if (capacity < FrameSize(mode)) return;
    StoreShared(header->attached, 1u);  // as the layout says; nothing reads it
    copied = CopyNewestFrame(*header, channel.slots(), destination, FrameSize(mode), copy, context);
  };
  // A fault before the mode was read leaves the default mode.
  if (header != nullptr && !platform::UseViewsGuarded(read)) copied = false;
  const std::uint64_t frame_bytes = FrameSize(mode);
  if (capacity < frame_bytes) {
    WriteNv12Black(destination, capacity);
    return false;
  }
  if (copied) return true;
  // Luma is two thirds of the frame, rounded down to whole bytes.
  WriteNv12Black(destination, frame_bytes);
  return false;
}

}  // namespace internal
}  // namespace zarn
