// Reading standard input on POSIX systems: input that someone made
// non-blocking is waited for, not taken for its end.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace zarn::platform {
namespace {

// Both reads start on an empty pipe: the first has to wait for the bytes, the second for the
// close.
TEST(StandardStreamsTest, ANonBlockingInputIsWaitedForUntilDataOrItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  // The pauses give the reader time to meet EAGAIN before each event; without them the reads could
  // succeed without ever polling.
  std::thread writer([write_end = fds[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(write_end, "abc", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This is the last write end, so closing it is what ends the second read's wait.
    close(write_end);
  });
  const auto input = InputHandle(reinterpret_cast<void*>(static_cast<intptr_t>(fds[0])));
  char buffer[8] = {};
  // Neither expected count is 99, so a read that leaves the value unset shows up.
  std::uint32_t read = 99;
  EXPECT_TRUE(ReadInput(input, buffer, sizeof(buffer), &read));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_TRUE(ReadInput(input, buffer, sizeof(buffer), &read));
  EXPECT_EQ(read, 0u) << "the end of input";
  writer.join();
  close(fds[0]);
}

TEST(StandardStreamsTest, AFailingReadIsAFailure) {
  // Relies on descriptor 1000 not being open: read then fails with EBADF, which is returned at
  // once rather than polled for.
  const auto closed = InputHandle(reinterpret_cast<void*>(static_cast<intptr_t>(1000)));
  char buffer[8];
  std::uint32_t read = 0;
  EXPECT_FALSE(ReadInput(closed, buffer, sizeof(buffer), &read));
}

}  // namespace
}  // namespace zarn::platform
