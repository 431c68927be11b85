// One byte at a time over an overlapped named pipe, each call waited for a
// bounded time: what the channel service and the hosts that ask it say to
// each other (channel_broker.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zarn::platform {

// An event for one overlapped call; closed with it.
class Overlapped {
 public:
  Overlapped() { call_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (call_.hEvent != nullptr) CloseHandle(call_.hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  bool ready() const { return call_.hEvent != nullptr; }
  OVERLAPPED* get() { return &call_; }
  HANDLE event() const { return call_.hEvent; }

 private:
  OVERLAPPED call_{};
};

// How long either end waits for the other's byte when it must not hang: a
// host for the service's answer (a hung service, or something else under the
// pipe's name), the service for a host's request.
inline constexpr DWORD kPipeAnswerTimeout = 5000;  // milliseconds

// One byte read or written on an overlapped pipe, waited for `timeout`
// milliseconds at most (then cancelled); false when the other end went, the
// call failed or the time ran out.
bool Transfer(HANDLE pipe, std::uint8_t* byte, bool write, DWORD timeout = INFINITE);

}  // namespace zarn::platform
