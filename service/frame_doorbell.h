// Wakes a node on the service's main loop when the producer publishes a
// frame, or when a frame period has passed without one, instead of the loop
// looking at the channel every millisecond. A thread of its own sleeps on the
// channel's doorbell (the futex on its write count) and rings a loop event
// when the count moves; a timer on the loop, re-armed at every ring, rings
// when none came for the quiet period. The node then decides on the loop
// whether a sample is due. With a producer that is one wake per frame;
// without one, one per frame period, of the loop alone: the thread sleeps
// until a frame comes, or a quarter second.
//
// Threads: Start and Stop on the main loop; the ring comes there too.
#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "channel/channel.h"

namespace zarn::service {

class FrameDoorbell {
 public:
  // Rings `ring(data)` on `loop`.
  FrameDoorbell(pw_loop* loop, void (*ring)(void* data), void* data);
  FrameDoorbell(const FrameDoorbell&) = delete;
  FrameDoorbell& operator=(const FrameDoorbell&) = delete;
  ~FrameDoorbell();

  // Starts listening on `channel`, which must stay open until Stop: rings for
  // every frame published after it returns, and at least every `longest_quiet`.
  void Start(const Channel& channel, std::chrono::nanoseconds longest_quiet);

  // Stops listening; no ring comes after it returns. Nothing when stopped.
  void Stop();

 private:
  // The event's and the timer's callback: rings the node.
  static void OnRing(void* self, std::uint64_t count);
  void Listen(std::optional<ChannelState> state);

  pw_loop* loop_;
  void (*ring_)(void*);
  void* data_;
  spa_source* event_ = nullptr;
  spa_source* quiet_ = nullptr;  // the timer
  std::chrono::nanoseconds longest_quiet_{};
  std::thread listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stop_;      // both ways: to stop, and stopped
  bool listened_ = false;             // the listener stopped; under mutex_
  const Channel* channel_ = nullptr;  // while listening
};

}  // namespace zarn::service
