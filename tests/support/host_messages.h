// Lines zarn-camera-host writes, for the tests that check its messages
// (nothing waits on them: a started camera shows in its published record, a
// refusal in the exit code). Given without their line end, which each
// platform writes its own way.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::testing {

// What a host says when another living host (process `pid`) publishes on
// the channel, before it exits leaving the channel alone.
inline std::string HostRefusedLine(int pid) {
  return "Another host (PID " + std::to_string(pid) +
         ") is publishing to this channel; this host leaves it alone.";
}

inline std::string HostStartedLine(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  return "Tavlo Virtual Camera started " + std::to_string(width) + "x" + std::to_string(height) +
         "@" + std::to_string(fps);
}

}  // namespace zarn::testing
