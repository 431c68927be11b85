// Lines zarn-camera-host writes, for the tests that check its messages
// (nothing waits on them: a started camera shows in its published record, a
// refusal in the exit code). Made from the host's own formats
// (protocol/host_exit.h, whose test pins their text), as they arrive in
// UTF-8, without their line end, which each platform writes its own way.
#pragma once

#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "platform/wide_text.h"
#include "protocol/host_exit.h"

namespace zarn::testing {

// The host's line `format` (one of protocol/host_exit.h) with `arguments`,
// as the host prints it but without its line end.
template <typename... Arguments>
std::string HostLine(const wchar_t* format, Arguments... arguments) {
  wchar_t text[512];
  const int length = std::swprintf(text, std::size(text), format, arguments...);
  std::wstring_view line(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  if (!line.empty() && line.back() == L'\n') line.remove_suffix(1);
  return platform::WideToUtf8(line);
}

// What a host says when another living host (process `pid`) publishes on
// the channel, before it exits leaving the channel alone.
inline std::string HostRefusedLine(int pid) {
  const std::wstring who = L" (PID " + std::to_wstring(pid) + L")";
  return HostLine(kHostChannelTakenLine, who.c_str());
}

// What the producer library says when it finds another living producer
// (process `pid`) on the channel: publishing in process, or through a host
// that was refused.
inline std::string ProducerRefusedReason(bool through_host, int pid) {
  if (through_host) {
    return "another camera host publishes on the channel (the camera host exited with code " +
           std::to_string(kHostExitChannelTaken) + ": " + HostRefusedLine(pid) + ")";
  }
  return "another producer (PID " + std::to_string(pid) +
         ") is publishing to the channel; this camera leaves it alone";
}

// What the producer library says when a camera it published from this
// process before holds the channel.
inline std::string ProducerRefusedInThisProcessReason() {
  return "another producer in this process is publishing to the channel; this camera leaves it "
         "alone";
}

inline std::string HostStartedLine(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  return HostLine(kHostStartedLine, width, height, fps);
}

}  // namespace zarn::testing
