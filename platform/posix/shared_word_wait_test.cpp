// The sleep on two words ends for each of its ways out, the local word's
// above all: a sleeper on a shared word nobody changes, with a timeout far
// beyond the test's, wakes when another thread changes the local word.
#include "platform/shared_word_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;

// Twice as long as a sleep below may last.
constexpr auto kSleepLimit = std::chrono::seconds(60);
constexpr auto kEndedWithin = kSleepLimit / 2;

TEST(SharedWordWaitTest, EachWayOutEndsTheSleep) {
  struct Case {
    const char* name;
    bool shared_given;
    void (*end)(std::uint32_t* shared, std::atomic<std::uint32_t>* local);
  };
  const Case kCases[] = {
      {"the local word changed and its waiters woken", true,
       [](std::uint32_t*, std::atomic<std::uint32_t>* local) {
         local->store(1);
         WakeLocalWordWaiters(local);
       }},
      {"the local word alone, changed and woken", false,
       [](std::uint32_t*, std::atomic<std::uint32_t>* local) {
         local->store(1);
         WakeLocalWordWaiters(local);
       }},
      {"the shared word changed and its waiters woken", true,
       [](std::uint32_t* shared, std::atomic<std::uint32_t>*) {
         std::atomic_ref<std::uint32_t>(*shared).store(1);
         WakeWordWaiters(shared);
       }},
  };
  for (const Case& c : kCases) {
    std::uint32_t shared = 0;
    std::atomic<std::uint32_t> local{0};
    std::promise<void> slept;
    std::thread sleeper([&] {
      // Until this case's way out: both words as expected.
      while (std::atomic_ref<std::uint32_t>(shared).load() == 0 && local.load() == 0) {
        SleepWhileWordsAre(&local, 0, c.shared_given ? &shared : nullptr, 0, kSleepLimit,
                           kSleepLimit);
      }
      slept.set_value();
    });
    std::this_thread::sleep_for(20ms);  // most likely asleep by now; either way it must end
    c.end(&shared, &local);
    EXPECT_EQ(slept.get_future().wait_for(kEndedWithin), std::future_status::ready) << c.name;
    sleeper.join();
  }
}

TEST(SharedWordWaitTest, AWordNotAsExpectedReturnsAtOnce) {
  std::uint32_t shared = 7;
  std::atomic<std::uint32_t> local{0};
  const auto start = std::chrono::steady_clock::now();
  SleepWhileWordsAre(&local, 0, &shared, 8, kSleepLimit, kSleepLimit);
  local = 1;
  SleepWhileWordsAre(&local, 0, &shared, 7, kSleepLimit, kSleepLimit);
  SleepWhileWordsAre(&local, 0, nullptr, 0, kSleepLimit, kSleepLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedWithin) << "a call slept";
}

TEST(SharedWordWaitTest, TheSleepEndsAtItsTimeout) {
  std::uint32_t shared = 0;
  std::atomic<std::uint32_t> local{0};
  const auto start = std::chrono::steady_clock::now();
  SleepWhileWordsAre(&local, 0, &shared, 0, 20ms, kSleepLimit);
  SleepWhileWordsAre(&local, 0, nullptr, 0, 20ms, kSleepLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kEndedWithin);
}

}  // namespace
}  // namespace zarn::platform
