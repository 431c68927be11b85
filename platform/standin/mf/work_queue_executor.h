// Where the stand-in's work queue runs its items, for a process that has a
// loop of its own (Linux only; Windows' Media Foundation has its own threads).
//
// By default asynchronous callbacks and scheduled work items run on a few
// worker threads of the stand-in's. A process whose work all happens on one
// event loop (the camera service's PipeWire main loop) installs that loop
// instead: then each callback (an event queue's BeginGetEvent callback, a
// work item the camera schedules) runs there, and a camera that answers on
// time wakes no thread but the loop's. The queue keeps the items and their
// references itself; the executor only says when to look: what it was asked
// to run after it was uninstalled does nothing, and what was still waiting
// goes to the worker threads.
//
// The loop's callbacks must never wait for another callback to run: they
// all run one after another on that loop.
#pragma once

#include <chrono>
#include <functional>

namespace zarn::mf {

class WorkQueueExecutor {
 public:
  virtual ~WorkQueueExecutor() = default;
  // Runs `work` on the loop soon, never within this call. Called from any thread.
  virtual void Post(std::function<void()> work) = 0;
  // Runs `work` on the loop once `delay` has passed. Called from any thread.
  virtual void PostAfter(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
};

// Runs the work queue's items on `executor` from now on (null: on the worker
// threads again). Once this returns, the queue calls the executor it
// replaced no more, and nothing it posted there runs an item: the executor
// may go. Call it on the executor's loop, or with that loop stopped.
void SetWorkQueueExecutor(WorkQueueExecutor* executor);

}  // namespace zarn::mf
