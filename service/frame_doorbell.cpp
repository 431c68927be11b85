#include "service/frame_doorbell.h"

#include <chrono>

#include "platform/posix/stoppable_word_wait.h"

namespace zarn::service {
namespace {

// The listener's longest sleep on the doorbell: only a bound, since Stop
// wakes it whatever became of the block.
constexpr auto kLongestSleep = std::chrono::seconds(10);
// Its longest where the system cannot wait on the stop word too: how long
// Stop may then wait for it.
constexpr auto kLongestSleepWithoutStopWord = std::chrono::milliseconds(250);
// How soon a listener without a block to sleep on looks for one again.
constexpr auto kLookAgainAfter = std::chrono::seconds(1);

}  // namespace

FrameDoorbell::FrameDoorbell(pw_loop* loop, void (*ring)(void* data), void* data)
    : loop_(loop), ring_(ring), data_(data) {
  event_ = pw_loop_add_event(loop_, &FrameDoorbell::OnRing, this);
}

FrameDoorbell::~FrameDoorbell() {
  Stop();
  if (event_ != nullptr) pw_loop_destroy_source(loop_, event_);
}

void FrameDoorbell::Start(const Channel& channel) {
  Stop();
  stop_ = 0;
  channel_ = &channel;
  // Read here, so that a frame published once Start returns finds the
  // listener's count behind.
  listener_ = std::thread(&FrameDoorbell::Listen, this, channel.ReadState());
}

void FrameDoorbell::Stop() {
  if (!listener_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    platform::RaiseStopWord(&stop_);
  }
  stopping_.notify_all();
  listener_.join();
  channel_ = nullptr;
}

void FrameDoorbell::OnRing(void* self, std::uint64_t) {
  auto* doorbell = static_cast<FrameDoorbell*>(self);
  // A ring that crossed Stop is not handed on.
  if (doorbell->stop_ != 0) return;
  doorbell->ring_(doorbell->data_);
}

void FrameDoorbell::Listen(std::optional<ChannelState> state) {
  while (stop_ == 0) {
    if (!state) {
      // No block to sleep on (or one shrunk under the view): look again
      // after a while; the node's own timer keeps its pace meanwhile.
      std::unique_lock<std::mutex> lock(mutex_);
      stopping_.wait_for(lock, kLookAgainAfter, [this] { return stop_ != 0; });
      lock.unlock();
      state = channel_->ReadState();
      continue;
    }
    const std::uint32_t seen = state->write_count;
    // Any wake ends the sleep, those of other readers included.
    platform::SleepWhileWordIsUnlessStopped(&channel_->header()->write_count, seen, &stop_,
                                            kLongestSleep, kLongestSleepWithoutStopWord);
    if (stop_ != 0) break;
    // Read before ringing: the node looks at the channel as soon as it rings,
    // and two looks at once wait on each other.
    state = channel_->ReadState();
    if (!state || state->write_count != seen) pw_loop_signal_event(loop_, event_);
  }
}

}  // namespace zarn::service
