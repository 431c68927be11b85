// zarn-channel-reader: a reader of the frame channel in a process of its own,
// for Windows tests under Wine. It waits for the channel where the camera
// service looks (the global namespace), then writes frames to standard output,
// each as its stamp (8 bytes, little-endian) and its payload:
//
//   zarn-channel-reader <count>          the first <count> frames published,
//                                        from their slots (at most the slot
//                                        count, so that none has been
//                                        overwritten when it is read)
//   zarn-channel-reader <count> newest   <count> frames of a producer that
//                                        keeps publishing, each the newest one
//                                        when it is taken, none twice, and none
//                                        published before the reader started
//
// A newest frame is copied out and kept only when its slot stayed ready and
// was not reused meanwhile, so a producer running ahead never tears one.
// Exit code 0 once it has written them all, 1 when the channel or a frame did
// not come within a minute or the output failed, 2 on a bad command line.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/platform.h"
#include "protocol/channel_layout.h"
#include "tests/windows/global_objects.h"

namespace {

bool WriteAll(HANDLE output, const void* bytes, DWORD size) {
  DWORD written = 0;
  return WriteFile(output, bytes, size, &written, nullptr) && written == size;
}

bool WriteFrame(HANDLE output, const std::uint8_t* stamp, const std::uint8_t* payload,
                std::uint32_t size) {
  return WriteAll(output, stamp, sizeof(zarn::FrameSlot::timestamp)) &&
         WriteAll(output, payload, size);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const unsigned long count = argc >= 2 ? std::wcstoul(argv[1], nullptr, 10) : 0;
  const bool newest = argc == 3 && std::wcscmp(argv[2], L"newest") == 0;
  if (count == 0 || argc > 3 || (argc == 3 && !newest) || (!newest && count > zarn::kSlotCount)) {
    return 2;
  }
  const zarn::testing::OpenedBlock channel(zarn::testing::GlobalChannelName());
  if (channel.view() == nullptr) return 1;
  const zarn::ChannelHeader& header = channel.header();
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // Milliseconds; only a broken run waits this long.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  if (!newest) {
    while (zarn::LoadShared(header.write_count) < count) {
      if (GetTickCount64() > deadline) return 1;
      Sleep(2);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const zarn::FrameSlot& slot = zarn::testing::SlotIn(channel.view(), i);
      if (!WriteFrame(output, slot.timestamp, slot.payload, slot.size)) return 1;
    }
    return 0;
  }
  std::vector<std::uint8_t> payload(zarn::kSlotCapacity);
  std::uint8_t stamp[sizeof(zarn::FrameSlot::timestamp)];
  // What an earlier producer left in the channel is not this one's.
  std::uint32_t taken = zarn::LoadShared(header.write_count, std::memory_order_acquire);
  for (unsigned long written = 0; written < count;) {
    if (GetTickCount64() > deadline) return 1;
    const std::uint32_t published = zarn::LoadShared(header.write_count, std::memory_order_acquire);
    if (published == taken) {
      Sleep(2);
      continue;
    }
    const zarn::FrameSlot& slot =
        zarn::testing::SlotIn(channel.view(), (published - 1) % zarn::kSlotCount);
    if (zarn::LoadShared(slot.ready, std::memory_order_acquire) != 1) continue;
    const std::uint32_t size = zarn::LoadShared(slot.size);
    if (size > payload.size()) return 1;
    std::memcpy(stamp, slot.timestamp, sizeof(stamp));
    std::memcpy(payload.data(), slot.payload, size);
    // The producer reuses this slot only once it has published three more.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (zarn::LoadShared(slot.ready) != 1 ||
        zarn::LoadShared(header.write_count) - published >= zarn::kSlotCount - 1) {
      continue;
    }
    taken = published;
    if (!WriteFrame(output, stamp, payload.data(), size)) return 1;
    ++written;
  }
  return 0;
}
