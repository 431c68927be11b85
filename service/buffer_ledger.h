// The buffers a camera node shares with its consumers, and the rules by which
// they come back to it. Each buffer's state lives in a struct the ledger
// hangs on the buffer's user_data: with the stream, free (taken back by the
// node, in the order they came), lent to the camera for the sample asked for
// (service/buffer_lender.h), or out with the consumers since a time.
//
// Every consumer shares the node's buffers, and each marks the ones it holds
// busy (SPA_META_Busy): the stream does not hand a busy buffer back for
// filling. A consumer that dies (SIGKILL, SIGTERM) never unmarks what it
// held, and a few such deaths would leave the node without a buffer for good.
// So a buffer handed out before a consumer went and held for five seconds,
// longer than a living consumer holds one, loses one hold; and when every
// buffer has been held five seconds, the one out longest does. A hold is
// only ever taken away, never the count set: the consumers that stay keep
// theirs, and a buffer one of them holds is never refilled under it (a
// consumer's stream drops a buffer sent again while it still has it queued,
// so a count set too low costs it the frames sent in that buffer).
//
// The clock is given, so that the rules are tested without waiting.
//
// Threads: called on the service's main loop only; the busy counts are
// changed by the consumers' processes too, and are touched only atomically.
#pragma once

#include <pipewire/stream.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zarn::service {

class BufferLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a buffer may stay with the consumers before the ledger counts
  // it as kept by one that stopped: a consumer that streams gives one back
  // within a frame or two.
  static constexpr auto kHeldTooLong = std::chrono::seconds(5);

  // What one look into the stream's queue (pw_stream_dequeue_buffer) gave:
  // a buffer, or none, `busy` when the one first in line was still marked
  // busy by a consumer (EBUSY) and was put last in line.
  struct Dequeued {
    pw_buffer* buffer = nullptr;
    bool busy = false;
  };

  // What a reclaim took back, and whether it is news.
  enum class Reclaimed {
    kNothing,
    kLeftByDeparture,      // holds a consumer that went may have left: the first for its going
    kLeftBySameDeparture,  // more of those, its going said already
    kHeldTooLong,          // a hold on the buffer out longest, every buffer held too long
  };

  explicit BufferLedger(std::function<Clock::time_point()> now = Clock::now);
  BufferLedger(const BufferLedger&) = delete;
  BufferLedger& operator=(const BufferLedger&) = delete;
  ~BufferLedger();

  // The stream added `buffer`, which it holds until the node takes it back.
  void Add(pw_buffer* buffer);
  // The stream removed `buffer`: the ledger forgets it.
  void Remove(pw_buffer* buffer);

  // Takes from the stream every buffer the consumers gave back, with
  // `dequeue` (one look per buffer the ledger knows).
  void TakeBack(const std::function<Dequeued()>& dequeue);

  // The free buffer to fill next, the first taken back; null when every
  // buffer is with the consumers, which counts from the first such call as
  // the consumers holding them all.
  pw_buffer* BufferToFill();

  // The free buffer to lend the camera, the first taken back, no longer
  // free; null when none is. Finding none says nothing of the consumers: a
  // frame still finds a buffer in the lent one.
  pw_buffer* LendFree();
  // `buffer`, lent, is free again, first in line as it was.
  void Unlent(pw_buffer* buffer);

  // `buffer`, filled (free or lent), goes to the consumers now.
  void Sent(pw_buffer* buffer);

  // The camera is opened anew: a time the consumers held every buffer
  // before counts for nothing.
  void Restart();

  // Takes one hold from each buffer held for kHeldTooLong since before the
  // consumer that went last went (`departure`; the clock's epoch while none
  // has), or failing that, once every buffer has been with the consumers
  // for kHeldTooLong, from the one out longest. The stream gives a buffer
  // back once nobody else holds it.
  Reclaimed ReclaimHeldBuffers(Clock::time_point departure);

  // Takes one hold off `buffer`'s busy count; false when it counts none or
  // the buffer carries no count.
  static bool DropOneHold(pw_buffer* buffer);

 private:
  struct Entry;

  static Entry& Of(pw_buffer* buffer);
  // The free entry first in line; null when none is free.
  Entry* FirstFree();

  std::function<Clock::time_point()> now_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::uint64_t next_turn_ = 0;  // the place in line of the next buffer taken back
  // Since when BufferToFill has found every buffer with the consumers.
  std::optional<Clock::time_point> starved_since_;
  Clock::time_point said_departure_;  // the departure last reported
};

}  // namespace zarn::service
