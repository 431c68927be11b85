// Our programs as child processes of a benchmark, wired the way a shell pipe
// wires them: standard input and output on descriptors the benchmark chooses,
// standard error shared with the benchmark's own. The benchmark reads their
// CPU time while they run and once they have exited.
#pragma once

#include <sys/types.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/published_cameras.h"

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

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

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
  // Reaps the child (`options` as for wait4): its exit code, or nothing while
  // it runs (WNOHANG) or when waiting fails.
  std::optional<int> Reap(int options, std::chrono::nanoseconds* cpu_time);

  pid_t pid_ = -1;
  bool reaped_ = false;
};

// How long a benchmark that streams in real time runs: ZARN_BENCH_SECONDS
// when set to a positive number, else `fallback`.
std::uint32_t BenchSeconds(std::uint32_t fallback);

// Registers such a benchmark as `name`: one iteration, timed in real seconds,
// run once whatever the repetitions asked for (each run takes many seconds).
void RegisterStreamingRun(const char* name, void (*run)(benchmark::State&));

// Waits until the host started as `host_pid` has published its camera
// (XDG_RUNTIME_DIR names where) and returns it; nothing after `timeout`.
std::optional<platform::PublishedCamera> WaitForPublishedCamera(pid_t host_pid,
                                                                std::chrono::milliseconds timeout);

// Writes the host one frame of `frame_bytes` into each slot, through the pipe
// `host_input`, and waits until it has taken them. Until then the host writes
// into pages it has never touched, which costs many times a copy: measurements
// start after this. False when the host stops taking input.
bool WarmUpHost(int host_input, std::uint32_t frame_bytes);

}  // namespace zarn::bench
