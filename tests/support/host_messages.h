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

// What the producer library says when it finds another living producer
// (process `pid`) on the channel: publishing in process, or through a host
// that was refused.
inline std::string ProducerRefusedReason(bool through_host, int pid) {
  if (through_host) {
    return "another camera host publishes on the channel (the camera host exited with code 4: " +
           HostRefusedLine(pid) + ")";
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
  return "Tavlo Virtual Camera started " + std::to_string(width) + "x" + std::to_string(height) +
         "@" + std::to_string(fps);
}

}  // namespace zarn::testing
