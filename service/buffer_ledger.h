// The buffers a camera node shares with its consumers, and the rules by which
// they come back to it. Each buffer's state lives in a struct the ledger
// hangs on the buffer's user_data: with the stream, free (taken back by the
// node, in the order they came), or out with the consumers since a time and
// since how many consumers had gone then.
//
// Every consumer shares the node's buffers, and each marks the ones it holds
// busy (SPA_META_Busy): its stream counts a buffer in as it receives it and
// out as the consumer gives it back, and the stream does not hand a busy
// buffer back for filling. A consumer that dies (SIGKILL, SIGTERM) never
// counts out what it held, and a few such deaths would leave the node
// without a buffer for good. So a buffer handed out before a consumer went
// and held for five seconds, longer than a living consumer holds one, loses
// one hold, and at most one for each consumer that went since it was handed
// out: a consumer holds a buffer once at most. A buffer handed out since the
// last consumer went is held only by consumers that live, and stays theirs
// however long they keep it: the node never refills a buffer a live consumer
// holds, and a consumer that keeps every buffer holds them until it lets go
// (or goes), costing the others the frames the node has no free buffer for.
// A hold is only ever taken away, never the count set: the consumers that
// stay keep theirs (a consumer's stream drops a buffer sent again while it
// still has it queued, so a count set too low costs it the frames sent in
// that buffer).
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
#include <vector>

namespace zarn::service {

class BufferLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a buffer handed out before a consumer went is left with the
  // consumers before one hold on it is taken as the departed one's: a
  // consumer that streams gives one back within a frame or two, a slow one
  // within a second or two.
  static constexpr auto kDepartedHoldsAfter = std::chrono::seconds(5);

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
  // buffer is with the consumers.
  pw_buffer* BufferToFill();

  // `buffer`, filled, goes to the consumers now, `departures` consumers
  // having gone so far (LinkWatch::departures).
  void Sent(pw_buffer* buffer, std::uint64_t departures);

  // Takes one hold from each buffer held for kDepartedHoldsAfter that fewer
  // holds were taken from than consumers went since it was handed out, now
  // that `departures` have gone. The stream gives a buffer back once nobody
  // else holds it.
  Reclaimed ReclaimHeldBuffers(std::uint64_t departures);

  // Takes one hold off `buffer`'s busy count; false when it counts none or
  // the buffer carries no count.
  static bool DropOneHold(pw_buffer* buffer);

 private:
  struct Entry;

  static Entry& Of(pw_buffer* buffer);

  std::function<Clock::time_point()> now_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::uint64_t next_turn_ = 0;        // the place in line of the next buffer taken back
  std::uint64_t said_departures_ = 0;  // the departures when holds were last reported
};

}  // namespace zarn::service
