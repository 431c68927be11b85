// Raw reads of standard input through the Windows backend, over an anonymous
// pipe as a producer application would feed the host.
#include "platform/standard_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace zarn::platform {
namespace {

// Owns both ends of the pipe; a null handle means that end is not open.
class PipeInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreatePipe(&read_end_, &write_end_, nullptr, 0)); }
  // Runs after a failed SetUp or assertion too, hence the null checks.
  void TearDown() override {
    if (write_end_ != nullptr) CloseHandle(write_end_);
    if (read_end_ != nullptr) CloseHandle(read_end_);
  }
  // The test reads on this same thread afterwards, so the bytes must fit the pipe's buffer or the
  // write would block for good.
  void Write(const void* bytes, DWORD size) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(write_end_, bytes, size, &written, nullptr));
    ASSERT_EQ(written, size);
  }
  void CloseWriter() {
    CloseHandle(write_end_);
    // Keeps TearDown from closing the handle a second time.
    write_end_ = nullptr;
  }

  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
};

TEST_F(PipeInput, ReadsBytesUnchangedAndNoMoreThanAsked) {
  // Line ends and a Ctrl-Z would be altered by a text-mode read.
  const std::uint8_t sent[] = {'a', '\r', '\n', 0x1A, 0x00, 0xFF, '\n', 'z'};
  Write(sent, sizeof(sent));
  // Four bytes longer than what is sent, and filled with 0xEE, so a write past the returned count
  // shows.
  std::uint8_t received[sizeof(sent) + 4];
  std::memset(received, 0xEE, sizeof(received));
  std::uint32_t read = 0;
  ASSERT_TRUE(ReadInput(InputHandle(read_end_), received, 5, &read));
  ASSERT_EQ(read, 5u);
  EXPECT_EQ(received[5], 0xEE);
  // Asks for 12 - 5 = 7 bytes and gets the 3 that are left, without waiting for more.
  ASSERT_TRUE(ReadInput(InputHandle(read_end_), received + 5, sizeof(received) - 5, &read));
  ASSERT_EQ(read, sizeof(sent) - 5);
  EXPECT_EQ(std::memcmp(received, sent, sizeof(sent)), 0);
  EXPECT_EQ(received[sizeof(sent)], 0xEE);
}

TEST_F(PipeInput, ClosedWriterIsEndOfInputNotFailure) {
  const std::uint8_t sent[] = {1, 2, 3};
  Write(sent, sizeof(sent));
  CloseWriter();
  std::uint8_t received[8];
  // A value no read here returns, so a count left unset is noticed.
  std::uint32_t read = 99;
  ASSERT_TRUE(ReadInput(InputHandle(read_end_), received, sizeof(received), &read));
  EXPECT_EQ(read, 3u);
  read = 99;
  // The pipe is drained and its writer gone: ReadFile fails with ERROR_BROKEN_PIPE, which
  // ReadInput turns into success with 0 bytes.
  EXPECT_TRUE(ReadInput(InputHandle(read_end_), received, sizeof(received), &read));
  EXPECT_EQ(read, 0u);
}

// Any error but ERROR_BROKEN_PIPE must come back as false, not as end of input.
TEST(StandardInput, UnusableHandleFailsTheRead) {
  std::uint8_t received[4];
  std::uint32_t read = 0;
  EXPECT_FALSE(ReadInput(InputHandle(INVALID_HANDLE_VALUE), received, sizeof(received), &read));
}

}  // namespace
}  // namespace zarn::platform
