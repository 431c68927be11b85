#include "service/frame_doorbell.h"

#include "platform/shared_word_wait.h"
#include "service/loop_timer.h"

namespace zarn::service {

FrameDoorbell::FrameDoorbell(pw_loop* loop, void (*ring)(void* data), void* data)
    : loop_(loop), ring_(ring), data_(data) {
  event_ = pw_loop_add_event(loop_, &FrameDoorbell::OnEvent, this);
  quiet_ = pw_loop_add_timer(loop_, &FrameDoorbell::OnQuiet, this);
}

FrameDoorbell::~FrameDoorbell() {
  Stop();
  if (quiet_ != nullptr) pw_loop_destroy_source(loop_, quiet_);
  if (event_ != nullptr) pw_loop_destroy_source(loop_, event_);
}

void FrameDoorbell::Start(const Channel& channel, std::chrono::nanoseconds longest_quiet) {
  Stop();
  stopping_ = false;
  channel_ = &channel;
  longest_quiet_ = longest_quiet;
  if (quiet_ != nullptr) ArmTimer(loop_, quiet_, longest_quiet_);
  // Read here, so that a frame published once Start returns finds the
  // listener's count behind.
  listener_ = std::thread(&FrameDoorbell::Listen, this, channel.ReadState());
}

void FrameDoorbell::Stop() {
  if (!listener_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (quiet_ != nullptr) DisarmTimer(loop_, quiet_);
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
  if (!doorbell->stopping_) doorbell->Ring();
}

void FrameDoorbell::OnQuiet(void* self, std::uint64_t) {
  auto* doorbell = static_cast<FrameDoorbell*>(self);
  if (!doorbell->stopping_) doorbell->Ring();
}

void FrameDoorbell::Ring() {
  // Armed before the node runs, so that its work does not stretch the period.
  if (quiet_ != nullptr) ArmTimer(loop_, quiet_, longest_quiet_);
  ring_(data_);
}

void FrameDoorbell::Listen(std::optional<ChannelState> state) {
  while (!stopping_) {
    if (!state) {
      // No block to sleep on: the timer alone rings; look again after a while.
      std::unique_lock<std::mutex> lock(mutex_);
      stop_.wait_for(lock, longest_quiet_, [this] { return stopping_.load(); });
      lock.unlock();
      state = channel_->ReadState();
      continue;
    }
    const std::uint32_t seen = state->write_count;
    // Any wake ends the sleep, Stop's and those of other readers included.
    platform::SleepWhileWordIs(&channel_->header()->write_count, seen, platform::kWaitForever);
    if (stopping_) break;
    // Read before ringing: the node looks at the channel as soon as it rings,
    // and two looks at once wait on each other.
    state = channel_->ReadState();
    if (!state || state->write_count != seen) pw_loop_signal_event(loop_, event_);
  }
}

}  // namespace zarn::service
