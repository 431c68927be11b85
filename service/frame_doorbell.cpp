#include "service/frame_doorbell.h"

#include "platform/shared_word_wait.h"
#include "service/loop_timer.h"

namespace zarn::service {
namespace {

// How soon Stop wakes the listener again while it has not stopped.
constexpr auto kWakeAgainAfter = std::chrono::milliseconds(1);

// The listener's longest sleep on the doorbell. No wake reaches a sleeper
// whose block was emptied under it (its page is gone): this is how long Stop
// may then wait for it. The quiet periods are the loop timer's to ring.
constexpr auto kLongestSleep = std::chrono::milliseconds(250);

}  // namespace

FrameDoorbell::FrameDoorbell(pw_loop* loop, void (*ring)(void* data), void* data)
    : loop_(loop), ring_(ring), data_(data) {
  event_ = pw_loop_add_event(loop_, &FrameDoorbell::OnRing, this);
  quiet_ = pw_loop_add_timer(loop_, &FrameDoorbell::OnRing, this);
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
  if (quiet_ != nullptr) DisarmTimer(loop_, quiet_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    stop_.notify_all();
    // The listener may sleep on the doorbell itself, with no timeout: every
    // sleeper on the word wakes, looks and sleeps again, ours finds that it
    // is to stop. It may also have looked just before, and gone to sleep just
    // after the wake: so the wake comes again until it says it has stopped.
    while (!listened_) {
      if (channel_->header() != nullptr) {
        platform::WakeWordWaiters(&channel_->header()->write_count);
      }
      stop_.wait_for(lock, kWakeAgainAfter, [this] { return listened_; });
    }
  }
  listener_.join();
  listened_ = false;
  channel_ = nullptr;
}

void FrameDoorbell::OnRing(void* self, std::uint64_t) {
  auto* doorbell = static_cast<FrameDoorbell*>(self);
  // A ring that crossed Stop is not handed on.
  if (doorbell->stopping_) return;
  // Armed before the node runs, so that its work does not stretch the period.
  if (doorbell->quiet_ != nullptr)
    ArmTimer(doorbell->loop_, doorbell->quiet_, doorbell->longest_quiet_);
  doorbell->ring_(doorbell->data_);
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
    platform::SleepWhileWordIs(&channel_->header()->write_count, seen, kLongestSleep);
    if (stopping_) break;
    // Read before ringing: the node looks at the channel as soon as it rings,
    // and two looks at once wait on each other.
    state = channel_->ReadState();
    if (!state || state->write_count != seen) pw_loop_signal_event(loop_, event_);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  listened_ = true;
  stop_.notify_all();
}

}  // namespace zarn::service
