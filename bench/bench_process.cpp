/*
 * Wraps one child process for a benchmark and adds helpers for run length, registration and
 * warming up a host. A child is started in the constructor and reaped once, through Wait or
 * through Stop, which ends in Wait. The flag waited_ records that, and afterwards CpuTime gives
 * zero and both calls return -1.
 */
#include "bench/bench_process.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/linux/pipe_writer.h"
#include "producer/packet_buffer.h"
#include "protocol/channel_layout.h"

namespace zarn::bench {

BenchProcess::BenchProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int input, int output) {
  // A child that goes away must not take the benchmark with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  platform::ChildOptions options;
  options.input = input >= 0 ? platform::ChildStream::kDescriptor : platform::ChildStream::kNull;
  options.input_descriptor = input;
  options.output = output >= 0 ? platform::ChildStream::kDescriptor : platform::ChildStream::kNull;
  options.output_descriptor = output;
  std::string error;
  // The error text is dropped; a null child_ is the sign of failure that the other methods test.
  child_ = platform::ChildProcess::Start(program, arguments, options, &error);
}

BenchProcess::~BenchProcess() = default;

std::chrono::nanoseconds BenchProcess::CpuTime() const {
  return child_ && !waited_ ? child_->CpuTime() : std::chrono::nanoseconds{};
}

int BenchProcess::Wait(std::chrono::nanoseconds* cpu_time) {
  // This early return leaves *cpu_time untouched, so callers should initialise it.
  if (!child_ || waited_) return -1;
  const platform::ChildExit exit = child_->Wait();
  waited_ = true;
  if (cpu_time != nullptr) *cpu_time = exit.cpu_time;
  return exit.status();
}

int BenchProcess::Stop(int signal_number, std::chrono::milliseconds grace,
                       std::chrono::nanoseconds* cpu_time) {
  if (!child_ || waited_) return -1;
  if (signal_number != 0) child_->Signal(signal_number);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Polling every 5 ms lets an early exit end the grace period; a grace of zero skips the loop and
  // kills at once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (child_->Poll()) return Wait(cpu_time);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child_->Kill();
  return Wait(cpu_time);
}

std::uint32_t BenchSeconds(std::uint32_t fallback) {
  const char* text = std::getenv("ZARN_BENCH_SECONDS");
  // atol yields 0 for text without a leading number, so "abc", "0" and "-5" all select the
  // fallback, while "20s" gives 20.
  const long seconds = text != nullptr ? std::atol(text) : 0;
  return seconds > 0 ? static_cast<std::uint32_t>(seconds) : fallback;
}

void RegisterStreamingRun(const char* name, void (*run)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, run)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(
      benchmark::kSecond);
}

int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

bool WarmUpHost(int host_input, std::uint32_t frame_bytes) {
  producer::PacketBuffer packet(frame_bytes);
  const std::uint8_t* bytes = packet.Seal(0);
  for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
    if (platform::WriteAll(host_input, bytes, packet.size()) != platform::PipeWrite::kWritten) {
      return false;
    }
  }
  int unread;
  // A finished write only means the bytes are in the pipe, so wait until none are unread; a
  // negative count ends the loop and returns false.
  while ((unread = platform::UnreadBytes(host_input)) > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return unread == 0;
}

}  // namespace zarn::bench
