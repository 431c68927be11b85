// Opening, closing and writing the frame channel.
//
// The host is the only producer; the camera library's stream is the one
// consumer that copies frames (frame_fill.h). Other openers only probe the
// block. Nothing here locks: the producer publishes each slot behind a full
// fence and a ready flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "channel/channel_layout.h"
#include "platform/shared_memory.h"

namespace zarn {

// One opener's private record of an open block. Owns the handle and the view;
// CloseChannel releases them. An empty record has all four pointers null.
struct ChannelMapping {
  platform::SharedMemoryHandle handle = nullptr;
  void* view = nullptr;
  ChannelHeader* header = nullptr;
  FrameSlot* slots = nullptr;
  // For the producer: whether the camera service sees the block it opened.
  bool reaches_service = false;
};

// Who opens the block, which decides where it is looked for. On Windows the
// camera service sees only the global namespace (service_shared_memory.h).
enum class ChannelRole {
  // The host: the block where the camera service sees it, opened or created
  // there when the process may; else the block under the name.
  kProducer,
  // Everyone else: an existing block where the camera service sees it; else
  // the block under the name, opened or created.
  kConsumer,
};

// The camera mode as the channel holds it.
struct ChannelMode {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t fps;
};

// Opens the block (or creates it zero-filled) where `role` says and maps it.
// False when neither works, with the record empty, or when mapping fails (also
// for a block too small to be the channel), with the handle left in the record
// for CloseChannel. Writes nothing into the block.
bool MapChannel(ChannelMapping& channel, ChannelRole role, const wchar_t* name = kChannelName);

// Gives a header without the magic its magic, version, slot capacity and slot
// count, and touches nothing else; a header with the magic is left alone.
void InitializeChannelHeader(ChannelHeader& header);

// MapChannel as a consumer, then InitializeChannelHeader and attached = 1. On false, the
// record may hold what the open left; CloseChannel releases it.
bool OpenChannel(ChannelMapping& channel, const wchar_t* name = kChannelName);

// Writes attached = 0, then releases the view and the handle, leaving the
// record empty. Safe on an empty or partly filled record, and repeatedly.
void CloseChannel(ChannelMapping& channel);

// The mode readers use: each of width, height and fps from the header when it
// is present and the field is not 0, else 1920, 1080 and 30. A header whose
// frame would not fit in a slot counts as unset altogether: any process of the
// user can write the block, and readers size buffers from this mode.
ChannelMode EffectiveMode(const ChannelHeader* header);

// The producer's sequence for one frame of `size` bytes (1 to kSlotCapacity):
// slot (write count AND 3) is marked not ready, `fill(payload)` writes the
// payload, then size and timestamp are set and, behind a full fence, the slot
// is marked ready and the write count advanced. When fill returns false the
// slot stays not ready and no counter or flag changes. Returns fill's result.
template <typename Fill>
bool PublishFrame(ChannelHeader& header, FrameSlot* slots, std::uint32_t size,
                  std::uint64_t timestamp, Fill&& fill) {
  FrameSlot& slot = slots[LoadShared(header.write_count) & (kSlotCount - 1)];
  StoreShared(slot.ready, 0u);
  if (!fill(slot.payload)) return false;
  StoreShared(slot.size, size);
  std::memcpy(slot.timestamp, &timestamp, sizeof(timestamp));
  std::atomic_thread_fence(std::memory_order_seq_cst);
  StoreShared(slot.ready, 1u, std::memory_order_release);
  StoreShared(header.write_count, LoadShared(header.write_count) + 1);
  StoreShared(header.producer_active, 1u);
  StoreShared(header.attached, 1u);
  return true;
}

}  // namespace zarn
