// Channel: one process's open of the frame channel, and the operations on it.
//
// One producer at a time, the host or a camera the producer library
// publishes in process, holds the block's claim (OpenAsProducer); the camera
// library's stream is the one consumer that copies frames (frame_fill.cpp).
// Other openers only probe the block or read its header. Nothing here locks:
// the producer publishes each slot behind a full fence and a ready flag.
//
// The attached flag is written where the layout says (opens, publications,
// closes) and read by nothing here (protocol/channel_layout.h).
//
// A Channel owns its handle and view and lets go of them when it is destroyed
// or closed; how it lets go (which flags it clears) follows from how it was
// opened. It can be moved, not copied.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/channel_locator.h"
#include "platform/shared_memory.h"
#include "platform/shared_word_wait.h"
#include "protocol/channel_layout.h"
#include "protocol/video_mode.h"

namespace zarn {

// The mode readers use: each of width, height and fps from the header when it
// is present and the field is not 0, else kDefaultVideoMode's. A header whose
// frame would not fit in a slot counts as unset altogether: any process of the
// user can write the block, and readers size buffers from this mode.
VideoMode EffectiveMode(const ChannelHeader* header);

// What a reader goes by, read from the header at one moment.
struct ChannelState {
  VideoMode mode;  // EffectiveMode
  std::uint32_t write_count = 0;
  std::uint32_t consumed_count = 0;
  bool producer_active = false;
  std::uint64_t delivered_count = 0;

  // A frame has been published since the consumer last took one.
  bool unconsumed() const { return write_count != consumed_count; }
};

class Channel {
 public:
  // A channel with no block: closed, the default mode, black fills.
  Channel() = default;

  // Which block an open of `name` uses is the channel locator's choice
  // (platform/channel_locator.h): first where the camera service sees it (on
  // Windows the global namespace; on POSIX the block `name` itself), then the
  // session's. A block too small to be the channel is never mapped, wherever
  // it is.

  // Opens the block `name` (or creates it zero-filled) and maps it; gives a
  // header without the magic its magic, version, slot capacity and slot count
  // (touching nothing else), then sets attached = 1. Closing clears attached.
  // Only an existing block is used where the camera service sees it; one is
  // never created there. Not open when the block cannot be opened, created or
  // mapped; a handle whose view failed is still held until the channel closes.
  static Channel OpenOrCreate(const wchar_t* name = kChannelName);

  // The producer's open: claims the block as this process's first, then as
  // OpenOrCreate, and writes the mode and the NV12 pixel format into the
  // header before attached = 1. Closing clears producer_active, then
  // attached. When another living process holds the claim the block is let
  // go of untouched, nothing written, and the channel is not open (see
  // another_producer). The block is opened or created where the camera
  // service sees it when the process may, or made there for it by the
  // channel service (reaches_service), and kept there even when it cannot
  // be mapped; only otherwise is `name` used.
  static Channel OpenAsProducer(const VideoMode& mode, const wchar_t* name = kChannelName);

  // The producer's open of the block where the camera service sees it, for a
  // producer on `name` that moves there: only an existing block, never one
  // created, and nowhere else. Claims and writes as OpenAsProducer; not open
  // when there is none, it cannot be mapped, or another producer holds it.
  static Channel OpenServiceProducer(const VideoMode& mode, const wchar_t* name = kChannelName);

  // Opens and maps the block `name` only if it exists: never creates it,
  // never initialises it and writes nothing into it, closing included.
  static Channel OpenExisting(const wchar_t* name = kChannelName);

  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { Close(); }

  // Clears the flags the open set, then unmaps the view and closes the handle.
  // The channel is then empty; safe on an empty channel and repeatedly.
  void Close();

  // Unmaps the view and closes the handle as Close does, but writes nothing:
  // the header stays as it stands for whoever else holds the block or comes
  // next, and a producer's claim ends here rather than with the process.
  void CloseUntouched();

  // True when the block is mapped.
  bool is_open() const { return header_ != nullptr; }

  // For a producer's open: true when another living process opened the block
  // as its producer and has not let go of it, so this one left it alone.
  bool another_producer() const { return another_producer_; }

  // With another_producer: that process's ID, or 0 when it cannot be told.
  int other_producer_pid() const { return other_producer_pid_; }

  // For the producer: whether the camera service sees the block it holds (on
  // Windows, only the global one). False for other opens.
  bool reaches_service() const { return reaches_service_; }

  // True when the block is open and still whole: false once another process
  // has cut it short under the view (see platform::SharedMemoryIntact).
  bool intact() const;

  // The mapped header and the four slots that follow it; null when not open.
  ChannelHeader* header() const { return header_; }
  FrameSlot* slots() const { return slots_; }

  // EffectiveMode of the header (the default mode when not open), read now.
  VideoMode mode() const { return EffectiveMode(header_); }

  // The header's mode and counters now; nothing when the channel is not open
  // or another process shrank the block under the view.
  std::optional<ChannelState> ReadState() const;

  // Sleeps until the write count differs from `seen` (a frame was published
  // since: true) or `timeout` has passed (false); at once false when the
  // channel is not open. Woken by the producer's Publish, whichever process
  // it runs in (on Windows the wait looks every millisecond instead).
  bool WaitForFrame(std::uint32_t seen, std::chrono::nanoseconds timeout) const;

  // FrameSize of mode(): at most kSlotCapacity.
  std::uint32_t frame_size() const { return static_cast<std::uint32_t>(FrameSize(mode())); }

  // The producer's sequence for one frame of `size` bytes (1 to kSlotCapacity):
  // slot (write count AND 3) is marked not ready, `fill(payload)` writes the
  // payload, then size and timestamp are set and, behind a full fence, the slot
  // is marked ready and the write count advanced, and readers waiting for a
  // frame are woken (WaitForFrame). When fill returns false the
  // slot stays not ready and no counter or flag changes. Returns fill's result.
  // The channel must be open. Unguarded: a producer whose block may be cut
  // short under it (intact) calls this within platform::UseViewsGuarded.
  template <typename WritePayload>
  bool Publish(std::uint32_t size, std::uint64_t timestamp, WritePayload&& fill);

  // Fills `destination` (`capacity` bytes) with the newest unconsumed frame of
  // the channel's mode and returns true, or writes black and returns false:
  // - a destination smaller than the mode's frame gets a proportional black
  //   picture over all of it (two thirds luma 0, the rest chroma 128) and the
  //   header is not touched;
  // - otherwise black is exactly one frame, and bytes past it are left alone;
  // - a copied frame shorter than the mode's frame leaves the rest as it was.
  // Sets the attached flag; records the write count as consumed and counts the
  // delivery when a frame is copied. The channel may be closed (black of the
  // default mode). Defined in frame_fill.cpp, the consumer's half.
  bool Fill(std::uint8_t* destination, std::uint32_t capacity) const;

 private:
  // What closing clears: nothing, attached, or producer_active then attached.
  enum class Role { kObserver, kConsumer, kProducer };

  // Opens and maps the block at the first place the locator gives for `use`
  // that has one, and names that block in *block; the header is left as it
  // is. The handle stays held when only the map fails, where the place says.
  static Channel Open(platform::ChannelUse use, const wchar_t* name, Role role,
                      std::wstring* block);
  // Open for a producer's `use`, then Produce under the block's name.
  static Channel OpenProducer(platform::ChannelUse use, const VideoMode& mode, const wchar_t* name);
  // Claims the mapped block as its producer under `claim_name` and writes the
  // mode; when the claim is held, lets go of the block untouched.
  void Produce(const VideoMode& mode, const wchar_t* claim_name);
  // Maps the held block; false, holding only the handle, when it cannot be.
  bool MapView();
  // Gives a header without the magic its magic, version, slot capacity and
  // slot count, and touches nothing else.
  void InitializeHeader();
  void Reset();

  platform::SharedMemoryHandle handle_;
  ChannelHeader* header_ = nullptr;
  FrameSlot* slots_ = nullptr;
  Role role_ = Role::kObserver;
  bool another_producer_ = false;
  int other_producer_pid_ = 0;
  bool reaches_service_ = false;
};

template <typename WritePayload>
bool Channel::Publish(std::uint32_t size, std::uint64_t timestamp, WritePayload&& fill) {
  ChannelHeader& header = *header_;
  FrameSlot& slot = slots_[LoadShared(header.write_count) & (kSlotCount - 1)];
  StoreShared(slot.ready, 0u);
  if (!fill(slot.payload)) return false;
  StoreShared(slot.size, size);
  std::memcpy(slot.timestamp, &timestamp, sizeof(timestamp));
  std::atomic_thread_fence(std::memory_order_seq_cst);
  StoreShared(slot.ready, 1u, std::memory_order_release);
  StoreShared(header.write_count, LoadShared(header.write_count) + 1);
  StoreShared(header.producer_active, 1u);
  StoreShared(header.attached, 1u);
  platform::WakeWordWaiters(&header.write_count);
  return true;
}

}  // namespace zarn
