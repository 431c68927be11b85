#include "service/buffer_ledger.h"

#include <spa/buffer/meta.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace zarn::service {
namespace {

// The count of those that mark `buffer` busy, which other processes change
// as they take and give back the buffer; null when it carries no such mark.
std::uint32_t* BusyCount(pw_buffer* buffer) {
  auto* busy = static_cast<spa_meta_busy*>(
      spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
  return busy != nullptr ? &busy->count : nullptr;
}

}  // namespace

struct BufferLedger::Entry {
  enum class Where { kStream, kFree, kOut };

  pw_buffer* buffer = nullptr;
  Where where = Where::kStream;
  std::uint64_t turn = 0;  // while free: the lowest is filled first
  // While out: since when, LinkWatch::departures then, and the holds
  // ReclaimHeldBuffers took since.
  Clock::time_point out_since;
  std::uint64_t departures_then = 0;
  std::uint64_t holds_taken = 0;
};

BufferLedger::BufferLedger(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

BufferLedger::~BufferLedger() = default;

BufferLedger::Entry& BufferLedger::Of(pw_buffer* buffer) {
  return *static_cast<Entry*>(buffer->user_data);
}

void BufferLedger::Add(pw_buffer* buffer) {
  auto entry = std::make_unique<Entry>();
  entry->buffer = buffer;
  buffer->user_data = entry.get();
  entries_.push_back(std::move(entry));
}

void BufferLedger::Remove(pw_buffer* buffer) {
  const Entry* entry = &Of(buffer);
  std::erase_if(entries_, [entry](const std::unique_ptr<Entry>& e) { return e.get() == entry; });
  buffer->user_data = nullptr;
}

void BufferLedger::TakeBack(const std::function<Dequeued()>& dequeue) {
  // The stream refuses a buffer that some consumer still marks busy (EBUSY)
  // and puts it last in line: one look per buffer finds every free one.
  for (std::size_t looks = entries_.size(); looks > 0; --looks) {
    const Dequeued dequeued = dequeue();
    if (dequeued.buffer == nullptr) {
      if (dequeued.busy) continue;
      break;
    }
    // Dequeuing counted the node in. A count of none means it was below
    // zero: a hold taken back from a consumer that lived, which has given
    // the buffer back since. Counted right again, it is one: the node's.
    if (std::uint32_t* count = BusyCount(dequeued.buffer)) {
      std::uint32_t none = 0;
      std::atomic_ref<std::uint32_t>(*count).compare_exchange_strong(none, 1);
    }
    Entry& entry = Of(dequeued.buffer);
    entry.where = Entry::Where::kFree;
    entry.turn = next_turn_++;
  }
}

pw_buffer* BufferLedger::BufferToFill() {
  Entry* first = nullptr;
  for (const auto& entry : entries_) {
    if (entry->where == Entry::Where::kFree && (first == nullptr || entry->turn < first->turn)) {
      first = entry.get();
    }
  }
  return first != nullptr ? first->buffer : nullptr;
}

void BufferLedger::Sent(pw_buffer* buffer, std::uint64_t departures) {
  Entry& entry = Of(buffer);
  entry.where = Entry::Where::kOut;
  entry.out_since = now_();
  entry.departures_then = departures;
  entry.holds_taken = 0;
}

bool BufferLedger::DropOneHold(pw_buffer* buffer) {
  std::uint32_t* count = BusyCount(buffer);
  if (count == nullptr) return false;
  // PipeWire's streams change the count only with atomic increments and
  // decrements (stream.c: pw_stream_dequeue_buffer counts the node in and
  // out again when another holds the buffer, pw_stream_queue_buffer counts
  // it out, and an input stream counts its consumer in as it receives the
  // buffer and out as it gives it back), so one hold is taken away the same
  // way, never below none: the holds of the consumers that live stay
  // counted, and the buffer stays theirs until they give it back.
  std::atomic_ref<std::uint32_t> holders(*count);
  std::uint32_t seen = holders.load();
  while (seen != 0 && !holders.compare_exchange_weak(seen, seen - 1)) {
  }
  return seen != 0;
}

BufferLedger::Reclaimed BufferLedger::ReclaimHeldBuffers(std::uint64_t departures) {
  const auto now = now_();
  // Held for longer than a consumer that lives holds one, with consumers
  // gone since it was handed out: one of them may hold it, and never counts
  // it back. Each of them held it once at most, so no more holds go than
  // consumers went; a buffer handed out since the last one went is held by
  // consumers that live, and stays theirs.
  bool reclaimed = false;
  for (const auto& entry : entries_) {
    if (entry->where == Entry::Where::kOut &&
        entry->departures_then + entry->holds_taken < departures &&
        now - entry->out_since >= kDepartedHoldsAfter && DropOneHold(entry->buffer)) {
      ++entry->holds_taken;
      reclaimed = true;
    }
  }
  if (!reclaimed) return Reclaimed::kNothing;
  if (said_departures_ == departures) return Reclaimed::kLeftBySameDeparture;
  said_departures_ = departures;
  return Reclaimed::kLeftByDeparture;
}

}  // namespace zarn::service
