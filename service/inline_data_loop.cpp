/*
 * Stops the context's data thread, enters its loop on the calling thread, and has the main loop
 * iterate it whenever its descriptor turns readable.
 */
#include "service/inline_data_loop.h"

namespace zarn::service {

InlineDataLoop::InlineDataLoop(pw_loop* main_loop, pw_context* context) : main_loop_(main_loop) {
  pw_data_loop* data_loop = pw_context_get_data_loop(context);
  if (data_loop == nullptr) return;
  pw_data_loop_stop(data_loop);
  data_loop_ = pw_data_loop_get_loop(data_loop);
  pw_loop_enter(data_loop_);
  watch_ = pw_loop_add_io(main_loop_, pw_loop_get_fd(data_loop_), SPA_IO_IN, false,
                          &InlineDataLoop::OnReady, this);
}

InlineDataLoop::~InlineDataLoop() {
  if (data_loop_ == nullptr) return;
  // The watch goes first, so the main loop cannot call OnReady on a data loop already left.
  if (watch_ != nullptr) pw_loop_destroy_source(main_loop_, watch_);
  pw_loop_leave(data_loop_);
}

void InlineDataLoop::OnReady(void* self, int, std::uint32_t) {
  // What is ready now, without waiting for more.
  pw_loop_iterate(static_cast<InlineDataLoop*>(self)->data_loop_, 0);
}

}  // namespace zarn::service
