// Does handing a packet's pages to the pipe (vmsplice) pay against copying
// them in (write)? A reader thread drains the pipe into a frame-sized buffer,
// as the host reads into its slot, so each iteration is one packet through
// the pipe with both sides' work. The pipe is as large as the system allows,
// as the producer makes it.
//
// vmsplice without SPLICE_F_GIFT leaves the pipe referencing our pages until
// the reader has copied them out. The writer therefore rotates over two
// buffers and, before rewriting one, waits until the reader has consumed
// every byte of it: the pipe's unread bytes (FIONREAD) no larger than what
// was written after that buffer. This is the protocol the producer would
// need, so it is what is measured.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/linux/pipe_writer.h"
#include "producer/packet_buffer.h"
#include "protocol/video_mode.h"

namespace {

using zarn::producer::PacketBuffer;

struct Size {
  const char* name;
  std::uint32_t width, height;
};

std::uint32_t FrameBytes(const Size& size) {
  return static_cast<std::uint32_t>(zarn::Nv12FrameSize(size.width, size.height));
}

class DrainedPipe {
 public:
  explicit DrainedPipe(std::size_t packet_bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
    zarn::platform::EnlargePipe(write_);
    reader_ = std::thread([this, packet_bytes] {
      std::vector<std::uint8_t> slot(packet_bytes);
      for (;;) {
        const ssize_t got = read(read_, slot.data(), slot.size());
        if (got <= 0) return;
        consumed_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_release);
      }
    });
  }
  ~DrainedPipe() {
    close(write_);
    reader_.join();
    close(read_);
  }
  int fd() const { return write_; }
  // Bytes the reader has taken so far.
  std::uint64_t consumed() const { return consumed_.load(std::memory_order_acquire); }
  // Unread bytes in the pipe.
  int unread() const {
    int bytes = 0;
    ioctl(write_, FIONREAD, &bytes);
    return bytes;
  }
  // Waits until the reader has taken `bytes` in all.
  void WaitConsumed(std::uint64_t bytes) const {
    while (consumed() < bytes) std::this_thread::yield();
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::thread reader_;
  std::atomic<std::uint64_t> consumed_{0};
};

void Fill(PacketBuffer& packet, std::uint8_t value) {
  std::memset(packet.payload(), value, packet.payload_size());
}

void BM_PacketWrite(benchmark::State& state, Size size) {
  PacketBuffer packet(FrameBytes(size));
  DrainedPipe pipe(packet.size());
  std::uint64_t written = 0;
  std::uint8_t value = 0;
  for (auto _ : state) {
    // The conversion's writing of the payload, as the producer does per frame.
    Fill(packet, ++value);
    zarn::platform::WriteAll(pipe.fd(), packet.Seal(written), packet.size());
    written += packet.size();
  }
  pipe.WaitConsumed(written);
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void BM_PacketVmsplice(benchmark::State& state, Size size) {
  PacketBuffer packets[2] = {PacketBuffer(FrameBytes(size)), PacketBuffer(FrameBytes(size))};
  DrainedPipe pipe(packets[0].size());
  std::uint64_t written = 0;
  std::uint64_t end_of[2] = {0, 0};  // stream position after each buffer's last packet
  std::uint8_t value = 0;
  for (auto _ : state) {
    const int index = static_cast<int>(value & 1);
    PacketBuffer& packet = packets[index];
    // Never rewrite pages the pipe may still reference.
    while (written - static_cast<std::uint64_t>(pipe.unread()) < end_of[index]) {
      std::this_thread::yield();
    }
    Fill(packet, ++value);
    iovec part{const_cast<std::uint8_t*>(packet.Seal(written)), packet.size()};
    while (part.iov_len > 0) {
      const ssize_t moved = vmsplice(pipe.fd(), &part, 1, 0);
      if (moved < 0) {
        state.SkipWithError("vmsplice failed");
        return;
      }
      part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + moved;
      part.iov_len -= static_cast<std::size_t>(moved);
    }
    written += packet.size();
    end_of[index] = written;
  }
  pipe.WaitConsumed(written);
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

constexpr Size k1080p{"1080p", 1920, 1080};
constexpr Size k4K{"4K", 3840, 2160};

}  // namespace

BENCHMARK_CAPTURE(BM_PacketWrite, 1080p, k1080p)
    ->Name("Reference/Packet into a pipe, vmsplice vs write/1080p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PacketVmsplice, 1080p, k1080p)
    ->Name("Subject/Packet into a pipe, vmsplice vs write/1080p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PacketWrite, 4K, k4K)
    ->Name("Reference/Packet into a pipe, vmsplice vs write/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PacketVmsplice, 4K, k4K)
    ->Name("Subject/Packet into a pipe, vmsplice vs write/4K")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
