// The host's intake against the pipe it reads from. Frames are written into a
// pipe as fast as it takes them and read by zarn-camera-host (the subject) or
// by dd into /dev/null (the reference) through a pipe of the same size, the
// largest the system allows, which the host gives itself. dd reuses one
// buffer while the host fills four slots in turn, so a second reference reads
// like the host into four frame buffers. The host's CPU per 4K frame is set
// against one memcpy of the frame, as a figure: the pipe's copies dominate it.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "host/frame_intake.h"
#include "platform/linux/pipe_writer.h"
#include "producer/packet_buffer.h"
#include "protocol/channel_layout.h"

namespace {

using zarn::bench::BenchProcess;

struct FrameSize {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::size_t bytes() const { return zarn::Nv12FrameSize(width, height); }
};
constexpr FrameSize kSizes[] = {{"640x480", 640, 480}, {"1080p", 1920, 1080}, {"4K", 3840, 2160}};
constexpr const FrameSize& k4K = kSizes[2];

enum class Reader { kHost, kDd, kFourFrames };
enum class Measure { kWallTime, kReaderCpu };

int LargestPipeSize() {
  int largest = 0;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
  return largest;
}

// The host's reads without the host: each packet's payload into the next of
// four frame buffers, as the host fills its four slots, until the input ends.
// `frames` is already touched, as the host's slots are after its warm-up.
void ReadIntoFourFrames(int input, std::vector<std::uint8_t>& frames) {
  const std::size_t frame_bytes = frames.size() / zarn::kSlotCount;
  const zarn::platform::InputHandle handle(reinterpret_cast<void*>(static_cast<intptr_t>(input)));
  zarn::FramePacketHeader header;
  for (std::size_t slot = 0;; slot = (slot + 1) % zarn::kSlotCount) {
    if (!zarn::ReadExactly(handle, reinterpret_cast<std::uint8_t*>(&header), sizeof(header)) ||
        header.size > frame_bytes ||
        !zarn::ReadExactly(handle, frames.data() + slot * frame_bytes, header.size)) {
      return;
    }
  }
}

// Writes frame packets into a pipe read by `reader` for the benchmark's
// iterations, one packet each, and records the pipe's size.
void FeedThroughPipe(benchmark::State& state, const FrameSize& size, Reader reader,
                     Measure measure) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
  // The host enlarges its pipe itself; the others get the same size from us.
  if (reader != Reader::kHost) fcntl(pipe_ends[1], F_SETPIPE_SZ, LargestPipeSize());
  const int input = pipe_ends[1];
  const auto frame_bytes = static_cast<std::uint32_t>(size.bytes());
  zarn::producer::PacketBuffer packet(frame_bytes);
  std::memset(packet.payload(), 0x80, frame_bytes);
  const std::uint8_t* packet_bytes = packet.Seal(0);
  std::optional<BenchProcess> child;
  std::vector<std::uint8_t> four_frames;
  std::thread thread;
  switch (reader) {
    case Reader::kHost:
      child.emplace(ZARN_CAMERA_HOST_PATH,
                    std::vector<std::string>{"--width", std::to_string(size.width), "--height",
                                             std::to_string(size.height), "--fps", "60", "--name",
                                             "Zarn bench"},
                    pipe_ends[0], -1);
      break;
    case Reader::kDd:
      child.emplace("/usr/bin/dd",
                    std::vector<std::string>{"of=/dev/null", "bs=" + std::to_string(frame_bytes),
                                             "status=none"},
                    pipe_ends[0], -1);
      break;
    case Reader::kFourFrames:
      four_frames.resize(std::size_t{zarn::kSlotCount} * frame_bytes);
      thread = std::thread(ReadIntoFourFrames, pipe_ends[0], std::ref(four_frames));
      break;
  }
  if (child) close(pipe_ends[0]);
  if (child && (!child->started() ||
                (reader == Reader::kHost &&
                 (!zarn::bench::WaitForPublishedCamera(child->pid(), std::chrono::seconds(10)) ||
                  !zarn::bench::WarmUpHost(input, frame_bytes))))) {
    close(input);
    return state.SkipWithError("the reader did not take frames");
  }
  auto cpu_before = child ? child->CpuTime() : std::chrono::nanoseconds{};
  for (auto _ : state) {
    if (zarn::platform::WriteAll(input, packet_bytes, packet.size()) !=
        zarn::platform::PipeWrite::kWritten) {
      state.SkipWithError("the reader stopped");
      break;
    }
    if (measure == Measure::kReaderCpu) {
      // Per-iteration readings add up to the reader's CPU over the whole loop.
      const auto cpu_now = child->CpuTime();
      state.SetIterationTime(std::chrono::duration<double>(cpu_now - cpu_before).count());
      cpu_before = cpu_now;
    }
  }
  state.counters["pipe_bytes"] = fcntl(input, F_GETPIPE_SZ);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame_bytes);
  close(input);
  if (thread.joinable()) {
    thread.join();
    close(pipe_ends[0]);
  }
  if (child && child->Wait() != 0) state.SkipWithError("the reader failed");
}

void CopyFrame(benchmark::State& state, const FrameSize& size) {
  const std::vector<std::uint8_t> frame(size.bytes(), 0x80);
  std::vector<std::uint8_t> target(size.bytes(), 0);
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size.bytes()));
}

}  // namespace

int main(int argc, char** argv) {
  for (const FrameSize& size : kSizes) {
    const std::string row = std::string("Intake/") + size.name;
    benchmark::RegisterBenchmark(("Subject/" + row).c_str(),
                                 [&size](benchmark::State& state) {
                                   FeedThroughPipe(state, size, Reader::kHost, Measure::kWallTime);
                                   // At 4K, at least 0.95 times the reference's throughput.
                                   if (&size == &k4K) state.counters["max_ratio"] = 1 / 0.95;
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Reference/" + row).c_str(), FeedThroughPipe, size, Reader::kDd,
                                 Measure::kWallTime)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // The host against a reader that writes the same memory: four frames.
  benchmark::RegisterBenchmark("Subject/IntakeIntoFourFrames/4K", FeedThroughPipe, k4K,
                               Reader::kHost, Measure::kWallTime)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reference/IntakeIntoFourFrames/4K", FeedThroughPipe, k4K,
                               Reader::kFourFrames, Measure::kWallTime)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // A figure: the pipe the host reads from, not the host, sets it.
  benchmark::RegisterBenchmark("Subject/HostCpuPerFrame/4K", FeedThroughPipe, k4K, Reader::kHost,
                               Measure::kReaderCpu)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reference/HostCpuPerFrame/4K", CopyFrame, k4K)
      ->Unit(benchmark::kMillisecond);
  return zarn::bench::RunBenchmarks(argc, argv);
}
