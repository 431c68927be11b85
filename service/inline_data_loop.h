// Runs a PipeWire context's data loop on the main loop, in place of the
// realtime thread the context starts for it.
//
// A camera node drives its own graph: each frame it starts a graph cycle, and
// each cycle ends with the consumers signalling the node back. With the data
// loop in a thread of its own, every frame crosses between the threads twice
// more (the cycle handed to the data thread, its end handed back to the main
// loop), four wakeups a frame where two do. The node's work is a copy of a
// frame into a buffer, not audio against a deadline: the main loop serves it
// as well. (PipeWire 1.1 and later offer the same as "context.num-data-loops"
// = 0.)
//
// The data loop's thread is stopped and the loop entered on the main thread,
// so PipeWire's hand-overs to it (pw_loop_invoke) run at once in the caller;
// its poll descriptor is watched by the main loop, which runs what is ready.
//
// Threads: created, called back and destroyed on the main loop's thread,
// before the context is destroyed.
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>

namespace zarn::service {

class InlineDataLoop {
 public:
  // Takes over `context`'s data loop for `main_loop`.
  InlineDataLoop(pw_loop* main_loop, pw_context* context);
  InlineDataLoop(const InlineDataLoop&) = delete;
  InlineDataLoop& operator=(const InlineDataLoop&) = delete;
  ~InlineDataLoop();

 private:
  static void OnReady(void* self, int fd, std::uint32_t mask);

  pw_loop* main_loop_;
  pw_loop* data_loop_ = nullptr;
  spa_source* watch_ = nullptr;
};

}  // namespace zarn::service
