// Our programs as child processes of a benchmark, wired the way a shell pipe
// wires them: standard input and output on descriptors the benchmark chooses,
// standard error shared with the benchmark's own. The benchmark reads their
// CPU time while they run and once they have exited.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/published_camera_wait.h"

namespace zarn::bench {

class BenchProcess {
 public:
  // Starts `program` with `arguments` (argv[1] onward); `input` and `output`
  // become its standard input and output (-1: /dev/null). started() is false
  // when it cannot be started.
  BenchProcess(const std::string& program, const std::vector<std::string>& arguments, int input,
               int output);
  BenchProcess(const BenchProcess&) = delete;
  BenchProcess& operator=(const BenchProcess&) = delete;
  // Kills the child if it still runs.
  ~BenchProcess();

  bool started() const { return child_ != nullptr; }
  int pid() const { return child_ ? child_->pid() : -1; }

  // The CPU time the running child has used so far.
  std::chrono::nanoseconds CpuTime() const;

  // Waits for the exit; the exit code (128 + signal when killed) and the CPU
  // time the child used over its whole life.
  int Wait(std::chrono::nanoseconds* cpu_time = nullptr);

  // Sends `signal_number` (0: none, for a child that ends by itself) and
  // waits for the exit as Wait does; a child still running after `grace` is
  // killed.
  int Stop(int signal_number, std::chrono::milliseconds grace,
           std::chrono::nanoseconds* cpu_time = nullptr);

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  bool waited_ = false;
};

// How long a benchmark that streams in real time runs: ZARN_BENCH_SECONDS
// when set to a positive number, else `fallback`.
std::uint32_t BenchSeconds(std::uint32_t fallback);

// Registers such a benchmark as `name`: one iteration, timed in real seconds,
// run once whatever the repetitions asked for (each run takes many seconds).
void RegisterStreamingRun(const char* name, void (*run)(benchmark::State&));

// Runs the benchmarks registered so far, as BENCHMARK_MAIN does; main's
// exit code.
int RunBenchmarks(int argc, char** argv);

// Waits until a host has published its camera (XDG_RUNTIME_DIR names where).
using testing::WaitForPublishedCamera;

// Writes the host one frame of `frame_bytes` into each slot, through the pipe
// `host_input`, and waits until it has taken them. Until then the host writes
// into pages it has never touched, which costs many times a copy: measurements
// start after this. False when the host stops taking input.
bool WarmUpHost(int host_input, std::uint32_t frame_bytes);

}  // namespace zarn::bench
