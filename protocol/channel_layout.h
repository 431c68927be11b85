// The frame channel's byte layout: a 64-byte header followed by four slots,
// each holding one NV12 frame. Both deliverables and third-party producers map
// the same bytes, so every offset and size is pinned below. All integers are
// little-endian (the only byte order either platform runs on).
//
// The fields are shared with another process and read and written without a
// lock: access them through LoadShared/StoreShared (plain 32- and 64-bit loads
// and stores the compiler may not elide or tear).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "protocol/video_mode.h"

namespace zarn {

inline constexpr wchar_t kChannelName[] = L"Local\\ZarnBridge.Camera.v1";

inline constexpr std::uint32_t kChannelMagic = 0x4E52415A;  // "ZARN" in memory order
inline constexpr std::uint32_t kChannelVersion = 1;
inline constexpr std::uint32_t kPixelFormatNv12 = 0x3231564E;  // "NV12"
inline constexpr std::uint32_t kSlotCount = 4;
inline constexpr std::uint32_t kSlotCapacity = Nv12FrameSize(kMaxWidth, kMaxHeight);

struct ChannelHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t width;   // 0: not set
  std::uint32_t height;  // 0: not set
  std::uint32_t fps;     // 0: not set
  std::uint32_t pixel_format;
  std::uint32_t write_count;     // frames published; wraps modulo 2^32
  std::uint32_t consumed_count;  // write count when the consumer last took a frame
  std::uint32_t producer_active;
  // Set by every open and publication, cleared by every close, as the layout
  // has always said; kept for whoever reads the block from outside, but
  // nothing of ours reads it: any opener's close clears it under the others.
  std::uint32_t attached;
  std::uint32_t slot_capacity;  // written, never read: both sides use kSlotCapacity
  std::uint32_t slot_count;     // the consumer's divisor; must be 1 to 4
  std::uint64_t delivered_count;
  std::uint8_t reserved[8];
};

// The timestamp sits at offset 4, off its natural alignment, so it is kept as
// bytes; nothing reads it.
struct FrameSlot {
  std::uint32_t ready;
  std::uint8_t timestamp[8];
  std::uint32_t size;  // 1 to kSlotCapacity
  std::uint8_t payload[kSlotCapacity];
};

static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(ChannelHeader) == 64);
static_assert(offsetof(ChannelHeader, magic) == 0);
static_assert(offsetof(ChannelHeader, version) == 4);
static_assert(offsetof(ChannelHeader, width) == 8);
static_assert(offsetof(ChannelHeader, height) == 12);
static_assert(offsetof(ChannelHeader, fps) == 16);
static_assert(offsetof(ChannelHeader, pixel_format) == 20);
static_assert(offsetof(ChannelHeader, write_count) == 24);
static_assert(offsetof(ChannelHeader, consumed_count) == 28);
static_assert(offsetof(ChannelHeader, producer_active) == 32);
static_assert(offsetof(ChannelHeader, attached) == 36);
static_assert(offsetof(ChannelHeader, slot_capacity) == 40);
static_assert(offsetof(ChannelHeader, slot_count) == 44);
static_assert(offsetof(ChannelHeader, delivered_count) == 48);
static_assert(offsetof(ChannelHeader, reserved) == 56);

static_assert(kSlotCapacity == 12441600);
static_assert(sizeof(FrameSlot) == 12441616);
static_assert(offsetof(FrameSlot, ready) == 0);
static_assert(offsetof(FrameSlot, timestamp) == 4);
static_assert(offsetof(FrameSlot, size) == 12);
static_assert(offsetof(FrameSlot, payload) == 16);
// Every slot starts 8-aligned, so its 32-bit fields are naturally aligned.
static_assert(sizeof(FrameSlot) % 8 == 0);

inline constexpr std::uint32_t kChannelSize =
    sizeof(ChannelHeader) + kSlotCount * sizeof(FrameSlot);
static_assert(kChannelSize == 49766528);

template <typename T>
T LoadShared(const T& field, std::memory_order order = std::memory_order_relaxed) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void StoreShared(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
  std::atomic_ref<T>(field).store(value, order);
}

}  // namespace zarn
