// A GStreamer consumer of the camera service's node that reports the node's
// sequence number of every buffer it receives.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zarn::testing {

// What a GStreamer consumer reports of the buffers it receives: the node's
// sequence number of each (GstBuffer offset), in the order it got them.
class SequenceConsumer {
 public:
  explicit SequenceConsumer(const char* node_name)
      : process_("/usr/bin/gst-launch-1.0",
                 {"-v", "pipewiresrc", std::string("target-object=") + node_name, "!",
                  "video/x-raw,format=NV12", "!", "fakesink", "silent=false"},
                 {}, true) {}

  ChildProcess& process() { return process_; }

  // The sequence numbers received so far.
  std::vector<std::uint64_t> Received() {
    process_.ReadSome(std::chrono::milliseconds(0));
    std::vector<std::uint64_t> received;
    const std::string& output = process_.output();
    for (std::size_t at = output.find(" offset: "); at != std::string::npos;
         at = output.find(" offset: ", at + 1)) {
      received.push_back(std::strtoull(output.c_str() + at + 9, nullptr, 10));
    }
    return received;
  }

  // Waits until `count` more buffers than now came; false after `limit`.
  bool WaitForMore(std::size_t count, std::chrono::seconds limit) {
    const std::size_t target = Received().size() + count;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Received().size() < target) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      process_.ReadSome(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  ChildProcess process_;
};

// The sequence numbers between the first and the last of `received` that it lacks.
inline std::size_t Missed(const std::vector<std::uint64_t>& received) {
  if (received.empty()) return 0;
  const std::set<std::uint64_t> seen(received.begin(), received.end());
  return static_cast<std::size_t>(*seen.rbegin() - *seen.begin() + 1) - seen.size();
}

// Whether every sequence number of `received` is greater than the one before.
inline bool InOrder(const std::vector<std::uint64_t>& received) {
  return std::adjacent_find(received.begin(), received.end(), [](std::uint64_t a, std::uint64_t b) {
           return b <= a;
         }) == received.end();
}

}  // namespace zarn::testing
