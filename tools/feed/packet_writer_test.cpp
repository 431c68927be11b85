// Packet writing: the bytes on the wire, writes a pipe takes in pieces, and a
// reader that has gone.
#include "tools/feed/packet_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "host/frame_intake.h"

namespace zarn::tools {
namespace {

// Owns both ends of a pipe, with -1 standing for an end that is closed or was never opened. Either
// end can be closed early, and the destructor closes whatever is left.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read_ >= 0) close(read_);
    // Forgetting the number makes a second close do nothing; otherwise the destructor could close
    // a descriptor that has since been reused.
    read_ = -1;
  }
  void CloseWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  // Everything until the write end is closed.
  std::vector<std::uint8_t> ReadAll() const {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t count = read(read_, buffer, sizeof(buffer));
      // A read returns 0 only once no write end is open, so the writing side must close its end or
      // this loop never finishes. An error ends it too.
      if (count <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + count);
    }
    return bytes;
  }
  int read_end() const { return read_; }
  int write_end() const { return write_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

std::vector<std::uint8_t> Payload(std::size_t size) {
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return payload;
}

TEST(PacketWriterTest, WritesHeaderThenPayloadForAnySize) {
  // 1 byte; an odd size; more than a pipe holds at once, so the write is
  // taken in pieces while a reader drains it.
  for (const std::size_t size : {std::size_t{1}, std::size_t{115217}, std::size_t{3110401}}) {
    Pipe pipe;
    const auto payload = Payload(size);
    std::vector<std::uint8_t> received;
    // The reader has to run alongside the write: a payload larger than the pipe's capacity would
    // otherwise block WritePacket for good.
    std::thread reader([&] { received = pipe.ReadAll(); });
    const auto result = WritePacket(pipe.write_end(), 0x0123456789ABCDEFull, payload.data(),
                                    static_cast<std::uint32_t>(size));
    // Closing gives ReadAll its end of input; joining first would deadlock. `received` is safe to
    // read only after the join.
    pipe.CloseWrite();
    reader.join();
    EXPECT_EQ(result, PacketWriteResult::kWritten) << size;
    ASSERT_EQ(received.size(), 16 + size) << size;
    FramePacketHeader header;
    std::memcpy(&header, received.data(), sizeof(header));
    EXPECT_EQ(header.magic, kPacketMagic) << size;
    EXPECT_EQ(std::memcmp(received.data(), "MRFZ", 4), 0) << "stream order of the magic";
    EXPECT_EQ(header.size, size);
    EXPECT_EQ(header.timestamp, 0x0123456789ABCDEFull);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin() + 16)) << size;
  }
}

TEST(PacketWriterTest, AClosedReaderIsReportedAsGone) {
  // With the default action SIGPIPE would end the test process before writev could return EPIPE.
  // The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.CloseRead();
  const auto payload = Payload(1000);
  EXPECT_EQ(WritePacket(pipe.write_end(), 1, payload.data(), 1000),
            PacketWriteResult::kReaderGone);
}

TEST(PacketWriterTest, AReaderLeavingMidPacketIsReportedAsGone) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  // A mebibyte is more than a pipe holds by default, so the write is still under way when the
  // reader closes after 1000 bytes.
  const auto payload = Payload(1 << 20);
  std::thread reader([&] {
    std::uint8_t buffer[1000];
    ssize_t got = 0;
    while (got < 1000) {
      // The content is discarded, so each read reuses the start of the buffer; only the count is
      // capped, to take no more than 1000 bytes in total.
      const ssize_t count = read(pipe.read_end(), buffer, sizeof(buffer) - static_cast<std::size_t>(got));
      if (count <= 0) break;
      got += count;
    }
    pipe.CloseRead();
  });
  const auto result = WritePacket(pipe.write_end(), 1, payload.data(), 1 << 20);
  reader.join();
  EXPECT_EQ(result, PacketWriteResult::kReaderGone);
}

TEST(PacketWriterTest, AnUnwritableDescriptorFails) {
  const auto payload = Payload(10);
  // Descriptor -1 gives EBADF, which is neither retried like EINTR nor taken for a departed reader
  // like EPIPE.
  EXPECT_EQ(WritePacket(-1, 1, payload.data(), 10), PacketWriteResult::kFailed);
  Pipe pipe;
  // The read end of a pipe cannot be written.
  EXPECT_EQ(WritePacket(pipe.read_end(), 1, payload.data(), 10), PacketWriteResult::kFailed);
}

}  // namespace
}  // namespace zarn::tools
