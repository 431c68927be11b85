// Packet writing: the bytes on the wire, writes a pipe takes in pieces, a
// reader that has gone (with SIGPIPE at its default, fatal action, which the
// writer must keep from this process), and the pipe made large.
#include "platform/linux/pipe_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "producer/packet_buffer.h"

namespace zarn::platform {
namespace {

using producer::PacketBuffer;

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

PacketBuffer Packet(std::uint32_t size) {
  PacketBuffer packet(size);
  for (std::uint32_t i = 0; i < size; ++i)
    packet.payload()[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return packet;
}

bool SigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool SigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

TEST(PipeWriterTest, WritesTheSealedPacketWhateverTheSize) {
  // 1 byte; an odd size; more than a pipe holds at once, so the write is
  // taken in pieces while a reader drains it.
  for (const std::uint32_t size : {1u, 115217u, 3110401u}) {
    Pipe pipe;
    PacketBuffer packet = Packet(size);
    std::vector<std::uint8_t> received;
    std::thread reader([&] { received = pipe.ReadAll(); });
    const auto result =
        WriteAll(pipe.write_end(), packet.Seal(0x0123456789ABCDEFull), packet.size());
    pipe.CloseWrite();
    reader.join();
    EXPECT_EQ(result, PipeWrite::kWritten) << size;
    ASSERT_EQ(received.size(), 16 + size) << size;
    FramePacketHeader header;
    std::memcpy(&header, received.data(), sizeof(header));
    EXPECT_EQ(header.magic, kPacketMagic) << size;
    EXPECT_EQ(std::memcmp(received.data(), "MRFZ", 4), 0) << "stream order of the magic";
    EXPECT_EQ(header.size, size);
    EXPECT_EQ(header.timestamp, 0x0123456789ABCDEFull);
    EXPECT_EQ(std::memcmp(packet.payload(), received.data() + 16, size), 0) << size;
  }
}

TEST(PipeWriterTest, AClosedReaderIsReportedAsGoneWithoutASignal) {
  // The default action of SIGPIPE ends the process: this test would die.
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  for (const std::uint32_t size : {1000u, 1u << 22}) {
    Pipe pipe;
    PacketBuffer packet = Packet(size);
    std::thread reader([&] {
      // Leaves mid-packet for the large one, before the first byte otherwise.
      if (size > 1000) {
        std::uint8_t buffer[1000];
        [[maybe_unused]] const ssize_t got = read(pipe.read_end(), buffer, sizeof(buffer));
      }
      pipe.CloseRead();
    });
    if (size == 1000) reader.join();
    EXPECT_EQ(WriteAll(pipe.write_end(), packet.Seal(1), packet.size()), PipeWrite::kReaderGone)
        << size;
    if (size != 1000) reader.join();
    EXPECT_FALSE(SigpipePending()) << size;
    EXPECT_FALSE(SigpipeBlocked()) << "the thread's mask is given back";
  }
  std::signal(SIGPIPE, previous);
}

TEST(PipeWriterTest, ASigpipePendingBeforeIsLeftForTheApplication) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  pthread_kill(pthread_self(), SIGPIPE);
  Pipe pipe;
  pipe.CloseRead();
  PacketBuffer packet = Packet(10);
  EXPECT_EQ(WriteAll(pipe.write_end(), packet.Seal(1), packet.size()), PipeWrite::kReaderGone);
  EXPECT_TRUE(SigpipePending());
  EXPECT_TRUE(SigpipeBlocked());
  const timespec now{0, 0};
  EXPECT_EQ(sigtimedwait(&pipe_signal, nullptr, &now), SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

TEST(PipeWriterTest, AnUnwritableDescriptorFails) {
  PacketBuffer packet = Packet(10);
  EXPECT_EQ(WriteAll(-1, packet.Seal(1), packet.size()), PipeWrite::kFailed);
  Pipe pipe;
  // The read end of a pipe cannot be written.
  EXPECT_EQ(WriteAll(pipe.read_end(), packet.Seal(1), packet.size()), PipeWrite::kFailed);
}

TEST(PipeWriterTest, APipeIsMadeAsLargeAsTheSystemAllows) {
  int maximum = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> maximum;
  ASSERT_GT(maximum, 0);
  Pipe pipe;
  EnlargePipe(pipe.write_end());
  EXPECT_EQ(fcntl(pipe.write_end(), F_GETPIPE_SZ), maximum);
  // Not a pipe: nothing happens, and nothing fails.
  EnlargePipe(-1);
}

}  // namespace
}  // namespace zarn::platform
