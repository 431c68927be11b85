// zarn-channel-reader: a reader of the frame channel in a process of its own,
// for Windows tests under Wine. It waits for the channel where the camera
// service looks (the global namespace), then for the first <count> frames
// published there (at most the channel's slot count, so that none has been
// overwritten when it is read), and writes each to standard output as its
// stamp (8 bytes, little-endian) and its payload.
//
//   zarn-channel-reader <count>
//
// Exit code 0 once it has written them all, 1 when the channel or a frame did
// not come within a minute or the output failed, 2 on a bad command line.
#include <cstdint>
#include <cwchar>

#include "platform/platform.h"
#include "protocol/channel_layout.h"
#include "tests/windows/global_objects.h"

namespace {

bool WriteAll(HANDLE output, const void* bytes, DWORD size) {
  DWORD written = 0;
  return WriteFile(output, bytes, size, &written, nullptr) && written == size;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const unsigned long count = argc == 2 ? std::wcstoul(argv[1], nullptr, 10) : 0;
  if (count == 0 || count > zarn::kSlotCount) return 2;
  const zarn::testing::OpenedBlock channel(zarn::testing::GlobalChannelName());
  if (channel.view() == nullptr) return 1;
  // Milliseconds; only a broken run waits this long.
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (zarn::LoadShared(channel.header().write_count) < count) {
    if (GetTickCount64() > deadline) return 1;
    Sleep(2);
  }
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  for (std::uint32_t i = 0; i < count; ++i) {
    const zarn::FrameSlot& slot = zarn::testing::SlotIn(channel.view(), i);
    if (!WriteAll(output, slot.timestamp, sizeof(slot.timestamp)) ||
        !WriteAll(output, slot.payload, slot.size)) {
      return 1;
    }
  }
  return 0;
}
