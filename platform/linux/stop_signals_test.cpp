// Blocking the stop signals: both are blocked afterwards, in this thread and
// in one it starts, and nothing else is.
#include "platform/linux/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

namespace zarn::platform {
namespace {

TEST(StopSignalsTest, BothAreBlockedHereAndInThreadsStartedAfter) {
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  ASSERT_EQ(sigismember(&before, SIGINT), 0);
  ASSERT_EQ(sigismember(&before, SIGTERM), 0);

  BlockStopSignals();
  sigset_t after;
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  sigset_t in_thread;
  std::thread([&] { pthread_sigmask(SIG_BLOCK, nullptr, &in_thread); }).join();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  for (const sigset_t* mask : {&after, &in_thread}) {
    EXPECT_EQ(sigismember(mask, SIGINT), 1);
    EXPECT_EQ(sigismember(mask, SIGTERM), 1);
    EXPECT_EQ(sigismember(mask, SIGHUP), sigismember(&before, SIGHUP));
    EXPECT_EQ(sigismember(mask, SIGPIPE), sigismember(&before, SIGPIPE));
  }
}

}  // namespace
}  // namespace zarn::platform
