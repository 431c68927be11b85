#include "service/frame_doorbell.h"

#include "platform/shared_word_wait.h"

namespace zarn::service {

FrameDoorbell::FrameDoorbell(pw_loop* loop, void (*ring)(void* data), void* data)
    : loop_(loop), ring_(ring), data_(data) {
  event_ = pw_loop_add_event(loop_, &FrameDoorbell::OnEvent, this);
}

FrameDoorbell::~FrameDoorbell() {
  Stop();
  if (event_ != nullptr) pw_loop_destroy_source(loop_, event_);
}

void FrameDoorbell::Start(const Channel& channel, std::chrono::nanoseconds longest_quiet) {
  Stop();
  stopping_ = false;
  channel_ = &channel;
  listener_ = std::thread(&FrameDoorbell::Listen, this, longest_quiet);
}

void FrameDoorbell::Stop() {
  if (!listener_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  // The listener may sleep on the doorbell itself: every sleeper on the word
  // wakes, looks and sleeps again, ours finds that it is to stop.
  if (channel_->header() != nullptr) platform::WakeWordWaiters(&channel_->header()->write_count);
  listener_.join();
  channel_ = nullptr;
}

void FrameDoorbell::OnEvent(void* self, std::uint64_t) {
  auto* doorbell = static_cast<FrameDoorbell*>(self);
  // A ring that crossed Stop is not handed on.
  if (!doorbell->stopping_) doorbell->ring_(doorbell->data_);
}

void FrameDoorbell::Listen(std::chrono::nanoseconds longest_quiet) {
  while (!stopping_) {
    const std::optional<ChannelState> state = channel_->ReadState();
    if (state) {
      // One sleep, which any wake ends, Stop's included; a wake for nothing
      // costs the node one look.
      platform::SleepWhileWordIs(&channel_->header()->write_count, state->write_count,
                                 longest_quiet);
    } else {
      // No block to sleep on: the rate alone rings.
      std::unique_lock<std::mutex> lock(mutex_);
      stop_.wait_for(lock, longest_quiet, [this] { return stopping_.load(); });
    }
    if (stopping_) break;
    pw_loop_signal_event(loop_, event_);
  }
}

}  // namespace zarn::service
