#include "service/buffer_ledger.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>

namespace zarn::service {
namespace {

using namespace std::chrono_literals;
using Clock = BufferLedger::Clock;
using Reclaimed = BufferLedger::Reclaimed;

constexpr std::uint32_t kBelowNone = std::numeric_limits<std::uint32_t>::max();

// One buffer as a stream makes it: a spa_buffer carrying a busy count.
struct TestBuffer {
  TestBuffer() {
    spa.n_metas = 1;
    spa.metas = &meta;
    pw.buffer = &spa;
  }
  TestBuffer(const TestBuffer&) = delete;
  TestBuffer& operator=(const TestBuffer&) = delete;

  std::uint32_t& count() { return busy.count; }

  spa_meta_busy busy{};
  spa_meta meta{SPA_META_Busy, sizeof(spa_meta_busy), &busy};
  spa_buffer spa{};
  pw_buffer pw{};
};

// The node's end of a stream as PipeWire's stream.c runs it: a queue of the
// buffers back from the graph; dequeuing counts the node in, and when a
// consumer still counts too, counts it out again and puts the buffer last
// (EBUSY); queuing counts the node out, and each consumer that receives the
// buffer counts itself in. The graph hands a buffer back at once.
class Stream {
 public:
  explicit Stream(BufferLedger* ledger) : ledger_(ledger) {}

  void Add(TestBuffer* buffer) {
    ledger_->Add(&buffer->pw);
    queue_.push_back(buffer);
  }

  BufferLedger::Dequeued Dequeue() {
    if (queue_.empty()) return {};
    TestBuffer* buffer = queue_.front();
    queue_.pop_front();
    if (++buffer->count() > 1) {
      --buffer->count();
      queue_.push_back(buffer);
      return {nullptr, true};
    }
    return {&buffer->pw, false};
  }

  void TakeBack() {
    ledger_->TakeBack([this] { return Dequeue(); });
  }

  // Sends the buffer to fill to `consumers` consumers, `departures`
  // consumers having gone; false when none is free.
  bool Send(std::uint32_t consumers) {
    pw_buffer* buffer = ledger_->BufferToFill();
    if (buffer == nullptr) return false;
    ledger_->Sent(buffer, departures);
    TestBuffer* sent = Find(buffer);
    sent->count() = sent->count() - 1 + consumers;
    queue_.push_back(sent);
    return true;
  }

  TestBuffer* Find(pw_buffer* buffer) {
    for (TestBuffer& b : buffers) {
      if (&b.pw == buffer) return &b;
    }
    return nullptr;
  }

  std::array<TestBuffer, 4> buffers;
  std::uint64_t departures = 0;

 private:
  BufferLedger* ledger_;
  std::deque<TestBuffer*> queue_;
};

class BufferLedgerTest : public ::testing::Test {
 public:
  BufferLedgerTest() {
    for (TestBuffer& buffer : stream_.buffers) stream_.Add(&buffer);
  }

  std::array<TestBuffer, 4>& buffers() { return stream_.buffers; }

  // Every buffer sent to `consumers` consumers that keep it, `held` ago.
  void SendEveryBufferTo(std::uint32_t consumers, Clock::duration held) {
    const auto sent_at = now_ - held;
    now_ = sent_at;
    stream_.TakeBack();
    for (std::size_t i = 0; i < buffers().size(); ++i) ASSERT_TRUE(stream_.Send(consumers));
    now_ = sent_at + held;
  }

  Clock::time_point now_ = Clock::time_point{} + 1h;
  BufferLedger ledger_{[this] { return now_; }};
  Stream stream_{&ledger_};
};

TEST_F(BufferLedgerTest, EachBufferCarriesItsStateInItsUserData) {
  TestBuffer extra;
  EXPECT_EQ(extra.pw.user_data, nullptr);
  ledger_.Add(&extra.pw);
  EXPECT_NE(extra.pw.user_data, nullptr);
  for (TestBuffer& buffer : buffers()) EXPECT_NE(buffer.pw.user_data, extra.pw.user_data);
  ledger_.Remove(&extra.pw);
  EXPECT_EQ(extra.pw.user_data, nullptr);
}

// What taking back does with a buffer, by the busy count it has in the
// stream's queue: free when only the node counts once dequeued, with a
// count below none (a hold taken from a consumer that lived and gave it
// back since) counted right as the node's one; left in line while a
// consumer marks it busy.
TEST_F(BufferLedgerTest, TakingBackFreesWhatNoConsumerHoldsAndCountsTheNodeAsOne) {
  struct Case {
    const char* label;
    std::uint32_t count;  // in the queue, before dequeuing
    bool free;
    std::uint32_t after;
  };
  constexpr Case kCases[] = {
      {"nobody holds it", 0, true, 1},
      {"a hold taken too many", kBelowNone, true, 1},
      {"a consumer holds it", 1, false, 1},
      {"two consumers hold it", 2, false, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    BufferLedger ledger([this] { return now_; });
    Stream stream(&ledger);
    TestBuffer& buffer = stream.buffers[0];
    stream.Add(&buffer);
    buffer.count() = c.count;
    stream.TakeBack();
    EXPECT_EQ(ledger.BufferToFill(), c.free ? &buffer.pw : nullptr);
    EXPECT_EQ(buffer.count(), c.after);
  }
}

// A busy buffer goes last in line: one look per buffer still finds every
// free one, and they are filled in the order they came back.
TEST_F(BufferLedgerTest, TakingBackFindsEveryFreeBufferBehindBusyOnes) {
  buffers()[0].count() = 1;
  buffers()[2].count() = 1;
  stream_.TakeBack();
  EXPECT_EQ(ledger_.BufferToFill(), &buffers()[1].pw);
  ledger_.Sent(&buffers()[1].pw, 0);
  EXPECT_EQ(ledger_.BufferToFill(), &buffers()[3].pw);
  ledger_.Sent(&buffers()[3].pw, 0);
  EXPECT_EQ(ledger_.BufferToFill(), nullptr);
}

// The node sends only a buffer it filled: one that cannot hold a frame is
// never marked sent, and stays first, whatever comes back after it.
TEST_F(BufferLedgerTest, ABufferNotSentStaysFirst) {
  buffers()[1].count() = 1;
  stream_.TakeBack();
  pw_buffer* first = ledger_.BufferToFill();
  ASSERT_EQ(first, &buffers()[0].pw);
  buffers()[1].count() = 0;
  stream_.TakeBack();
  EXPECT_EQ(ledger_.BufferToFill(), first);
  EXPECT_EQ(ledger_.BufferToFill(), first);
}

TEST_F(BufferLedgerTest, DropOneHoldTakesOneAwayAndNeverGoesBelowNone) {
  struct Case {
    std::uint32_t count;
    bool dropped;
    std::uint32_t after;
  };
  constexpr Case kCases[] = {{0, false, 0}, {1, true, 0}, {3, true, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    TestBuffer buffer;
    buffer.count() = c.count;
    EXPECT_EQ(BufferLedger::DropOneHold(&buffer.pw), c.dropped);
    EXPECT_EQ(buffer.count(), c.after);
  }
  TestBuffer unmarked;
  unmarked.spa.n_metas = 0;
  EXPECT_FALSE(BufferLedger::DropOneHold(&unmarked.pw));
}

// Which holds `reclaims` reclaims take away from buffers sent `held` ago to
// `consumers` consumers, `then` consumers having gone when they were sent and
// `now` by the reclaims: one a reclaim, and at most one for each consumer
// that went since; a buffer sent after the last one went stays with the
// living, however long they keep it.
TEST_F(BufferLedgerTest, AReclaimTakesOneHoldFromWhatADepartedConsumerHolds) {
  struct Case {
    const char* label;
    Clock::duration held;
    std::uint64_t then;
    std::uint64_t now;
    std::uint32_t consumers;
    int reclaims;
    Reclaimed reclaimed;  // by the first
    std::uint32_t after;  // each buffer's count
  };
  const Case kCases[] = {
      {"held 5 s, then one went", 5s, 0, 1, 1, 1, Reclaimed::kLeftByDeparture, 0},
      {"held by the dead and the living", 5s, 0, 1, 2, 1, Reclaimed::kLeftByDeparture, 1},
      {"held under 5 s", 4900ms, 0, 1, 1, 1, Reclaimed::kNothing, 1},
      {"sent after the one that went", 5s, 1, 1, 1, 1, Reclaimed::kNothing, 1},
      {"no consumer went", 5s, 0, 0, 1, 1, Reclaimed::kNothing, 1},
      {"nobody counts it", 5s, 0, 1, 0, 1, Reclaimed::kNothing, 0},
      {"kept a minute, none went since", 1min, 1, 1, 1, 3, Reclaimed::kNothing, 1},
      {"the living keep it on after one went", 1min, 0, 1, 2, 3, Reclaimed::kLeftByDeparture, 1},
      {"two went, three held it", 5s, 0, 2, 3, 3, Reclaimed::kLeftByDeparture, 1},
      {"two went, both held it", 5s, 0, 2, 2, 3, Reclaimed::kLeftByDeparture, 0},
      {"two went, one before it was sent", 5s, 1, 3, 3, 3, Reclaimed::kLeftByDeparture, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    BufferLedger ledger([this] { return now_; });
    Stream stream(&ledger);
    for (TestBuffer& buffer : stream.buffers) stream.Add(&buffer);
    const auto sent_at = now_;
    stream.departures = c.then;
    stream.TakeBack();
    for (std::size_t i = 0; i < stream.buffers.size(); ++i) ASSERT_TRUE(stream.Send(c.consumers));
    now_ = sent_at + c.held;
    EXPECT_EQ(ledger.ReclaimHeldBuffers(c.now), c.reclaimed);
    for (int i = 1; i < c.reclaims; ++i) ledger.ReclaimHeldBuffers(c.now);
    for (TestBuffer& buffer : stream.buffers) EXPECT_EQ(buffer.count(), c.after);
    now_ = sent_at;
  }
}

// A buffer loses no more holds than consumers went since it was sent, however
// many reclaims come and however long it stays out; the next departure takes
// the next hold at once, the buffer held long enough already.
TEST_F(BufferLedgerTest, AReclaimTakesOneHoldForEachDeparture) {
  ASSERT_NO_FATAL_FAILURE(SendEveryBufferTo(3, 5s));
  EXPECT_NE(ledger_.ReclaimHeldBuffers(1), Reclaimed::kNothing);
  for (TestBuffer& buffer : buffers()) EXPECT_EQ(buffer.count(), 2u);
  EXPECT_EQ(ledger_.ReclaimHeldBuffers(1), Reclaimed::kNothing);
  now_ += 1min;
  EXPECT_EQ(ledger_.ReclaimHeldBuffers(1), Reclaimed::kNothing);
  for (TestBuffer& buffer : buffers()) EXPECT_EQ(buffer.count(), 2u);
  EXPECT_NE(ledger_.ReclaimHeldBuffers(2), Reclaimed::kNothing);
  for (TestBuffer& buffer : buffers()) EXPECT_EQ(buffer.count(), 1u);
}

// The buffers one departure left are news once, however many reclaims they
// take; another departure's are news again.
TEST_F(BufferLedgerTest, EachDepartureIsReportedOnce) {
  const auto start = now_;
  stream_.TakeBack();
  ASSERT_TRUE(stream_.Send(3));
  now_ += 1s;
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(stream_.Send(3));
  now_ = start + 5s;
  EXPECT_EQ(ledger_.ReclaimHeldBuffers(1), Reclaimed::kLeftByDeparture);
  EXPECT_EQ(buffers()[0].count(), 2u);
  EXPECT_EQ(buffers()[1].count(), 3u);
  now_ += 1s;
  EXPECT_EQ(ledger_.ReclaimHeldBuffers(1), Reclaimed::kLeftBySameDeparture);
  for (TestBuffer& buffer : buffers()) EXPECT_EQ(buffer.count(), 2u);
  EXPECT_EQ(ledger_.ReclaimHeldBuffers(2), Reclaimed::kLeftByDeparture);
  for (TestBuffer& buffer : buffers()) EXPECT_EQ(buffer.count(), 1u);
}

// A consumer that lives and keeps every buffer leaves the node none to fill
// for as long as it keeps them: none of them is refilled under it. Its going
// gives them back.
TEST_F(BufferLedgerTest, EveryBufferALiveConsumerKeepsStaysItsUntilItGoes) {
  stream_.departures = 1;
  ASSERT_NO_FATAL_FAILURE(SendEveryBufferTo(1, 5s));
  for (int minute = 0; minute < 10; ++minute) {
    stream_.TakeBack();
    EXPECT_EQ(ledger_.BufferToFill(), nullptr);
    EXPECT_EQ(ledger_.ReclaimHeldBuffers(1), Reclaimed::kNothing);
    for (TestBuffer& buffer : buffers()) EXPECT_EQ(buffer.count(), 1u);
    now_ += 1min;
  }
  EXPECT_EQ(ledger_.ReclaimHeldBuffers(2), Reclaimed::kLeftByDeparture);
  stream_.TakeBack();
  EXPECT_EQ(ledger_.BufferToFill(), &buffers()[0].pw) << "the oldest filled first";
}

// A buffer the stream removed is forgotten: taking back looks once for each
// buffer left.
TEST_F(BufferLedgerTest, ARemovedBufferIsForgotten) {
  for (std::size_t i = 1; i < buffers().size(); ++i) ledger_.Remove(&buffers()[i].pw);
  int looks = 0;
  ledger_.TakeBack([&] {
    ++looks;
    return BufferLedger::Dequeued{nullptr, true};
  });
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(ledger_.BufferToFill(), nullptr);
}

}  // namespace
}  // namespace zarn::service
