#include "bench/bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/published_cameras.h"
#include "producer/packet_buffer.h"
#include "producer/posix/packet_writer.h"
#include "protocol/channel_layout.h"

extern char** environ;

namespace zarn::bench {

BenchProcess::BenchProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int input, int output) {
  // A child that goes away must not take the benchmark with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int streams[2] = {input, output};
  for (int stream = 0; stream < 2; ++stream) {
    if (streams[stream] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, streams[stream], stream);
    } else {
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                       stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

BenchProcess::~BenchProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::chrono::nanoseconds BenchProcess::CpuTime() const {
  clockid_t clock;
  timespec time{};
  if (pid_ <= 0 || reaped_ || clock_getcpuclockid(pid_, &clock) != 0 ||
      clock_gettime(clock, &time) != 0) {
    return {};
  }
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

int BenchProcess::Wait(std::chrono::nanoseconds* cpu_time) {
  if (pid_ <= 0 || reaped_) return -1;
  return Reap(0, cpu_time).value_or(-1);
}

int BenchProcess::Stop(int signal_number, std::chrono::milliseconds grace,
                       std::chrono::nanoseconds* cpu_time) {
  if (pid_ <= 0 || reaped_) return -1;
  kill(pid_, signal_number);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto exit_code = Reap(WNOHANG, cpu_time)) return *exit_code;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  return Wait(cpu_time);
}

std::optional<int> BenchProcess::Reap(int options, std::chrono::nanoseconds* cpu_time) {
  int status = 0;
  rusage usage{};
  pid_t reaped;
  while ((reaped = wait4(pid_, &status, options, &usage)) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (reaped == 0) return std::nullopt;  // still running
  reaped_ = true;
  if (cpu_time != nullptr) {
    *cpu_time = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::uint32_t BenchSeconds(std::uint32_t fallback) {
  const char* text = std::getenv("ZARN_BENCH_SECONDS");
  const long seconds = text != nullptr ? std::atol(text) : 0;
  return seconds > 0 ? static_cast<std::uint32_t>(seconds) : fallback;
}

void RegisterStreamingRun(const char* name, void (*run)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, run)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(
      benchmark::kSecond);
}

std::optional<platform::PublishedCamera> WaitForPublishedCamera(pid_t host_pid,
                                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const auto& camera : platform::ListPublishedCameras()) {
      if (camera.owner_pid == host_pid) return camera;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool WarmUpHost(int host_input, std::uint32_t frame_bytes) {
  producer::PacketBuffer packet(frame_bytes);
  const std::uint8_t* bytes = packet.Seal(0);
  for (std::uint32_t slot = 0; slot < kSlotCount; ++slot) {
    if (producer::WriteAll(host_input, bytes, packet.size()) != producer::WriteResult::kWritten) {
      return false;
    }
  }
  int unread = 1;
  while (ioctl(host_input, FIONREAD, &unread) == 0 && unread > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return unread == 0;
}

}  // namespace zarn::bench
