// The stoppable sleep ends for each of its ways out, the stop word's above
// all: a sleeper on a word nobody changes, with a timeout far beyond the
// test's, wakes when another thread raises its stop word.
#include "platform/posix/stoppable_word_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/shared_word_wait.h"

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;

// Twice as long as a sleep below may last.
constexpr auto kSleepLimit = std::chrono::seconds(60);
constexpr auto kEndedWithin = kSleepLimit / 2;

TEST(StoppableWordWaitTest, EachWayOutEndsTheSleep) {
  struct Case {
    const char* name;
    void (*end)(std::uint32_t* word, std::atomic<std::uint32_t>* stop);
  };
  const Case kCases[] = {
      {"the stop word raised",
       [](std::uint32_t*, std::atomic<std::uint32_t>* stop) { RaiseStopWord(stop); }},
      {"the word changed and its waiters woken",
       [](std::uint32_t* word, std::atomic<std::uint32_t>*) {
         std::atomic_ref<std::uint32_t>(*word).store(1);
         WakeWordWaiters(word);
       }},
  };
  for (const Case& c : kCases) {
    std::uint32_t word = 0;
    std::atomic<std::uint32_t> stop{0};
    std::promise<void> slept;
    std::thread sleeper([&] {
      // Until this case's way out: the word and the stop word as expected.
      while (std::atomic_ref<std::uint32_t>(word).load() == 0 && stop.load() == 0) {
        SleepWhileWordIsUnlessStopped(&word, 0, &stop, kSleepLimit, kSleepLimit);
      }
      slept.set_value();
    });
    std::this_thread::sleep_for(20ms);  // most likely asleep by now; either way it must end
    c.end(&word, &stop);
    EXPECT_EQ(slept.get_future().wait_for(kEndedWithin), std::future_status::ready) << c.name;
    sleeper.join();
  }
}

TEST(StoppableWordWaitTest, ARaisedStopWordOrAnotherValueReturnsAtOnce) {
  std::uint32_t word = 7;
  std::atomic<std::uint32_t> stop{0};
  const auto start = std::chrono::steady_clock::now();
  SleepWhileWordIsUnlessStopped(&word, 8, &stop, kSleepLimit, kSleepLimit);
  stop = 1;
  SleepWhileWordIsUnlessStopped(&word, 7, &stop, kSleepLimit, kSleepLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedWithin) << "a call slept";
}

}  // namespace
}  // namespace zarn::platform
