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
#include <cstring>

namespace zarn {
namespace {

constexpr std::uint8_t kBlackLuma = 0;
constexpr std::uint8_t kNeutralChroma = 128;

void WriteBlack(std::uint8_t* destination, std::uint64_t luma_bytes, std::uint64_t total_bytes) {
  std::memset(destination, kBlackLuma, luma_bytes);
  std::memset(destination + luma_bytes, kNeutralChroma, total_bytes - luma_bytes);
}

// The newest slot, when it holds a complete frame; null otherwise.
const FrameSlot* NewestFrame(const ChannelHeader& header, const FrameSlot* slots) {
  if (LoadShared(header.producer_active) == 0) return nullptr;
  if (LoadShared(header.consumed_count) == LoadShared(header.write_count)) return nullptr;
  // The block is always laid out for four slots; a header claiming another
  // count (a divisor of 0 among them) is not to be trusted with an index.
  const std::uint32_t slot_count = LoadShared(header.slot_count);
  if (slot_count == 0 || slot_count > kSlotCount) return nullptr;
  const FrameSlot& slot = slots[(LoadShared(header.write_count) - 1) % slot_count];
  // Ready is read first, behind the producer's fence; the size after it.
  if (LoadShared(slot.ready, std::memory_order_acquire) == 0) return nullptr;
  return &slot;
}

}  // namespace

bool Channel::Fill(std::uint8_t* destination, std::uint32_t capacity) const {
  const ChannelMode mode = EffectiveMode(header_);
  const std::uint64_t frame_bytes = FrameSize(mode);
  if (capacity < frame_bytes) {
    WriteBlack(destination, std::uint64_t{capacity} * 2 / 3, capacity);
    return false;
  }

  if (header_ != nullptr) {
    ChannelHeader& header = *header_;
    StoreShared(header.attached, 1u);
    if (const FrameSlot* slot = NewestFrame(header, slots_)) {
      const std::uint32_t size = LoadShared(slot->size);
      // A size beyond the slot means no frame; the slot is tried again next time.
      if (size <= kSlotCapacity) {
        std::memcpy(destination, slot->payload, std::min<std::uint64_t>(size, frame_bytes));
        // A frame published during the copy counts as consumed too: it is
        // never delivered, rather than delivered torn.
        StoreShared(header.consumed_count, LoadShared(header.write_count));
        StoreShared(header.delivered_count, LoadShared(header.delivered_count) + 1);
        return true;
      }
    }
  }

  // Luma is two thirds of the frame, rounded down to whole bytes.
  WriteBlack(destination, frame_bytes * 2 / 3, frame_bytes);
  return false;
}

}  // namespace zarn
