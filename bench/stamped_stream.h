// A stream of test-card frames read back through the camera client, each known
// by its frame stamp (tools/common/frame_stamp.h): which frames arrived, which
// were lost or came twice, and how long after its send each one was in the
// client's hand.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/camera_client.h"

namespace zarn::bench {

// strace's clock, by which a feeder's writes are timed.
using StreamClock = std::chrono::system_clock;

// Per frame number, when it was sent.
using Sends = std::map<std::uint32_t, StreamClock::time_point>;

struct Arrival {
  std::uint32_t stamp;
  StreamClock::time_point in_hand;
};

// Reads `client`'s samples back to back (each request waits for the camera's
// next frame), noting the stamped ones, until frame `frames - 1` has arrived
// or `fed` has been true for a moment. False, with the reason, when a read
// fails.
bool ReadStream(client::CameraClient& client, std::uint32_t frames, const std::atomic<bool>& fed,
                std::vector<Arrival>* arrivals, std::string* error);

// Sets the stream's counters on `state`: frames sent, delivered, lost (bar
// 1 %) and duplicated (bar 0), and the latency from a frame's send to its
// first arrival, p50 and p99. Returns the p50 in milliseconds; nothing, with
// the error set on `state`, when a sample carries a frame never sent.
std::optional<double> CountArrivals(benchmark::State& state, const Sends& sends,
                                    const std::vector<Arrival>& arrivals);

// The value at `fraction` (0.5: the median) of `values`; 0 when there are none.
double Percentile(std::vector<double> values, double fraction);

template <typename Duration>
double Milliseconds(Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace zarn::bench
