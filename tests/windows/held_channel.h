// The frame channel "Local\ZarnBridge.Camera.v1" held open by a Windows test
// for its whole run, so that the block and what the host wrote into it
// outlive the host, with its header and slots to read.
#pragma once

#include <windows.h>

#include <cstdint>

#include "channel/channel_layout.h"

namespace zarn::testing {

class HeldChannel {
 public:
  HeldChannel() = default;
  HeldChannel(const HeldChannel&) = delete;
  HeldChannel& operator=(const HeldChannel&) = delete;
  ~HeldChannel() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
  }

  // Creates the block, or opens the one another process holds (existed()),
  // and maps it whole. False when either fails.
  bool Open() {
    SetLastError(ERROR_SUCCESS);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kChannelSize,
                                  kChannelName);
    if (mapping_ == nullptr) return false;
    existed_ = GetLastError() == ERROR_ALREADY_EXISTS;
    view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    return view_ != nullptr;
  }
  bool existed() const { return existed_; }

  const ChannelHeader& header() const { return *reinterpret_cast<const ChannelHeader*>(view_); }
  const FrameSlot& slot(std::uint32_t index) const {
    return *reinterpret_cast<const FrameSlot*>(view_ + sizeof(ChannelHeader) +
                                               index * sizeof(FrameSlot));
  }

 private:
  HANDLE mapping_ = nullptr;
  std::uint8_t* view_ = nullptr;
  bool existed_ = false;
};

}  // namespace zarn::testing
