/*
 * Measures a stamped video stream from the receiving end. ReadStream notes each decoded stamp with
 * the time its frame was in hand; CountArrivals then looks each stamp up among the sends and turns
 * the pairs into loss, duplicate and latency counters. The sends must hold every frame sent by
 * then, as an arrival without one fails the run.
 */
#include "bench/stamped_stream.h"

#include <algorithm>
#include <unordered_set>

#include "tools/common/frame_stamp.h"

namespace zarn::bench {
namespace {

// How long after the feed ends its last frames may still come.
constexpr auto kStragglers = std::chrono::milliseconds(200);

}  // namespace

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  // Rounds down to a value that occurred: of 10 values, 0.99 gives index 8, the ninth smallest.
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

bool ReadStream(client::CameraClient& client, std::uint32_t frames, const std::atomic<bool>& fed,
                std::vector<Arrival>* arrivals, std::string* error) {
  std::optional<StreamClock::time_point> fed_at;
  while (arrivals->empty() || arrivals->back().stamp + 1 < frames) {
    if (fed && !fed_at) fed_at = StreamClock::now();
    // Checked only between reads; ending here still returns true, even with no arrivals.
    if (fed_at && StreamClock::now() - *fed_at > kStragglers) break;
    const bool read = client.ReadFrame(
        [&](const client::FrameView& frame) {
          // Taken before decoding, so the stamp's decoding does not count as latency.
          const StreamClock::time_point in_hand = StreamClock::now();
          if (frame.size < Nv12FrameSize(frame.width, frame.height)) return;
          if (const auto stamp = tools::DecodeFrameStamp(frame.nv12, frame.width, frame.height)) {
            arrivals->push_back({*stamp, in_hand});
          }
        },
        error);
    if (!read) return false;
  }
  return true;
}

std::optional<double> CountArrivals(benchmark::State& state, const Sends& sends,
                                    const std::vector<Arrival>& arrivals) {
  std::unordered_set<std::uint32_t> seen;
  std::vector<double> latencies;
  std::uint32_t duplicated = 0;
  for (const Arrival& arrival : arrivals) {
    const auto send = sends.find(arrival.stamp);
    if (send == sends.end()) {
      state.SkipWithError("a sample carried a frame that was not sent");
      return std::nullopt;
    }
    // Only a stamp's first arrival gives a latency.
    if (!seen.insert(arrival.stamp).second) {
      ++duplicated;
      continue;
    }
    latencies.push_back(Milliseconds(arrival.in_hand - send->second));
  }
  const auto sent = static_cast<double>(sends.size());
  // Never negative, since each stamp seen is a key of sends: 600 sent and 597 seen give 3 lost,
  // 0.5 percent.
  const double lost = sent - static_cast<double>(seen.size());
  const double p50 = Percentile(latencies, 0.5);
  state.counters["sent"] = sent;
  state.counters["delivered"] = static_cast<double>(seen.size());
  state.counters["lost"] = lost;
  state.counters["lost_percent"] = 100 * lost / std::max(sent, 1.0);
  state.counters["max_lost_percent"] = 1;
  state.counters["duplicated"] = duplicated;
  state.counters["max_duplicated"] = 0;
  state.counters["latency_p50_ms"] = p50;
  state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
  return p50;
}

}  // namespace zarn::bench
