// The newest-frame fill against every header and slot field a hostile writer
// of the block could set and any destination size: it must stay inside the
// block and the destination (sized exactly, so AddressSanitizer sees an
// overrun), and change nothing in the block but the attached flag, the
// consumed count and the delivered count.
//
// Input: the 64-byte header, then the first 16 bytes of each of the four
// slots (ready, timestamp, size), then 4 bytes of destination capacity, then
// payload bytes for slot 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include <string>

#include "channel/channel.h"

namespace {

constexpr std::size_t kSlotHead = offsetof(zarn::FrameSlot, payload);
constexpr std::size_t kFixedInput = sizeof(zarn::ChannelHeader) + zarn::kSlotCount * kSlotHead + 4;
// Up to a little more than the largest frame, so that too small, exact and
// larger destinations all occur.
constexpr std::uint32_t kLargestDestination = zarn::kSlotCapacity + 4096;

bool SameExceptConsumerFields(const zarn::ChannelHeader& before, const zarn::ChannelHeader& after) {
  zarn::ChannelHeader a = before, b = after;
  a.attached = b.attached = 0;
  a.consumed_count = b.consumed_count = 0;
  a.delivered_count = b.delivered_count = 0;
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::wstring name = L"Local\\ZarnFillFuzz." + std::to_wstring(getpid());
  static zarn::Channel channel = zarn::Channel::OpenOrCreate(name.c_str());
  if (!channel.is_open()) std::abort();
  if (size < kFixedInput) return 0;

  std::memcpy(channel.header(), data, sizeof(zarn::ChannelHeader));
  const std::uint8_t* at = data + sizeof(zarn::ChannelHeader);
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i, at += kSlotHead) {
    std::memcpy(&channel.slots()[i], at, kSlotHead);
  }
  std::uint32_t capacity;
  std::memcpy(&capacity, at, sizeof(capacity));
  at += sizeof(capacity);
  capacity %= kLargestDestination + 1;
  std::memcpy(channel.slots()[0].payload, at,
              std::min<std::size_t>(size - kFixedInput, zarn::kSlotCapacity));

  zarn::ChannelHeader before;
  std::memcpy(&before, channel.header(), sizeof(before));
  std::uint8_t slot_heads[zarn::kSlotCount][kSlotHead];
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    std::memcpy(slot_heads[i], &channel.slots()[i], kSlotHead);
  }

  auto destination = std::make_unique<std::uint8_t[]>(capacity);
  channel.Fill(destination.get(), capacity);

  if (!SameExceptConsumerFields(before, *channel.header())) __builtin_trap();
  for (std::uint32_t i = 0; i < zarn::kSlotCount; ++i) {
    if (std::memcmp(slot_heads[i], &channel.slots()[i], kSlotHead) != 0) __builtin_trap();
  }
  return 0;
}
