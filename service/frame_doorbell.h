// Wakes a node on the service's main loop when the producer publishes a
// frame, instead of the loop looking at the channel every millisecond. A
// thread of its own sleeps on the channel's doorbell (the futex on its write
// count) and rings a loop event when the count moves; the node then decides
// on the loop whether a sample is due, and keeps its own timer for the
// samples due without a frame. With a producer that is one wake per frame;
// without one, the thread sleeps until a frame comes or it is stopped.
//
// Threads: Start and Stop on the main loop; the ring comes there too.
#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
  // every frame published after it returns.
  void Start(const Channel& channel);

  // Stops listening; no ring comes after it returns. Nothing when stopped.
  void Stop();

 private:
  static void OnRing(void* self, std::uint64_t count);
  void Listen(std::optional<ChannelState> state);

  pw_loop* loop_;
  void (*ring_)(void*);
  void* data_;
  spa_source* event_ = nullptr;
  std::thread listener_;
  std::atomic<std::uint32_t> stop_{0};  // raised by Stop, slept on by the listener
  std::mutex mutex_;
  std::condition_variable stopping_;  // for a listener without a block to sleep on
  const Channel* channel_ = nullptr;  // while listening
};

}  // namespace zarn::service
