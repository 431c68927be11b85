// A POSIX child: posix_spawn with the pipes' other ends, the null device or
// the caller's descriptors as its standard streams. Our ends are
// close-on-exec, so no other child inherits them; the child starts with an
// empty signal mask and SIGPIPE at its default, whatever this process has set
// for itself. It is waited for with wait4, which also gives its CPU time.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/posix/pipe_writer.h"

extern char** environ;

namespace zarn::platform {
namespace {

void CloseDescriptor(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A pipe whose two ends close with it unless taken.
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseDescriptor(&ends_[0]);
    CloseDescriptor(&ends_[1]);
  }
  bool Make() { return pipe2(ends_, O_CLOEXEC) == 0; }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  int TakeRead() { return std::exchange(ends_[0], -1); }
  int TakeWrite() { return std::exchange(ends_[1], -1); }

 private:
  int ends_[2] = {-1, -1};
};

class PosixChildProcess : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, int input, int error, int output)
      : pid_(pid), input_(input), error_(error), output_(output) {}
  ~PosixChildProcess() override {
    if (!exit_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    CloseInput();
    CloseDescriptor(&error_);
    CloseDescriptor(&output_);
  }

  int pid() const override { return pid_; }
  int input_descriptor() const override { return input_; }

  PipeWrite Write(const void* bytes, std::size_t size) override {
    if (input_ < 0) return PipeWrite::kReaderGone;
    return WriteAll(input_, bytes, size);
  }

  void CloseInput() override { CloseDescriptor(&input_); }

  PipeRead Read(std::string* error, std::string* output,
                std::chrono::milliseconds timeout) override {
    std::pair<int*, std::string*> pipes[2] = {{&error_, error}, {&output_, output}};
    pollfd ready[2];
    nfds_t count = 0;
    for (const auto& [fd, into] : pipes) {
      if (*fd >= 0) ready[count++] = {*fd, POLLIN, 0};
    }
    if (count == 0) return PipeRead::kEnd;
    int polled;
    do {
      polled = poll(ready, count, static_cast<int>(timeout.count()));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) return PipeRead::kTimeout;
    bool any_open = false;
    for (auto& [fd, into] : pipes) {
      if (*fd < 0) continue;
      const int descriptor = *fd;
      const pollfd* state = std::find_if(ready, ready + count, [descriptor](const pollfd& entry) {
        return entry.fd == descriptor;
      });
      if ((state->revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[65536];
        ssize_t read_count;
        do {
          read_count = read(*fd, buffer, sizeof(buffer));
        } while (read_count < 0 && errno == EINTR);
        if (read_count <= 0) {
          CloseDescriptor(fd);
          continue;
        }
        // Nobody asked for this stream's text: it is read only so that the
        // child never blocks on a full pipe.
        if (into != nullptr) into->append(buffer, static_cast<std::size_t>(read_count));
      }
      any_open = true;
    }
    return any_open ? PipeRead::kRead : PipeRead::kEnd;
  }

  void Signal(int signal_number) override {
    if (!exit_) kill(pid_, signal_number);
  }

  void Kill() override { Signal(SIGKILL); }

  std::chrono::nanoseconds CpuTime() const override {
    clockid_t clock;
    timespec time{};
    if (exit_ || clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &time) != 0) {
      return {};
    }
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
  }

  std::optional<ChildExit> Poll() override {
    if (!exit_) Reap(WNOHANG);
    return exit_;
  }

  ChildExit Wait() override {
    CloseInput();
    while (!exit_) {
      if (!Reap(0)) break;
    }
    return exit_.value_or(ChildExit{});
  }

 private:
  // Reaps the child if it has ended (`options` as for wait4); false when
  // waiting fails.
  bool Reap(int options) {
    int status = 0;
    rusage usage{};
    pid_t reaped;
    while ((reaped = wait4(pid_, &status, options, &usage)) < 0) {
      if (errno != EINTR) return false;
    }
    if (reaped == 0) return true;  // still running
    ChildExit result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.cpu_time = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    exit_ = result;
    return true;
  }

  pid_t pid_;
  int input_;
  int error_;
  int output_;
  std::optional<ChildExit> exit_;
};

// This process's environment with `given` entries ("NAME=value") replacing
// those of the same names.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& given) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    const std::string_view name = current.substr(0, current.find('='));
    const bool replaced = std::any_of(given.begin(), given.end(), [&](const std::string& text) {
      return text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
             text[name.size()] == '=';
    });
    if (!replaced) merged.emplace_back(current);
  }
  merged.insert(merged.end(), given.begin(), given.end());
  return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const ChildOptions& options, std::string* error) {
  Pipe input, messages, output;
  if ((options.input == ChildStream::kPipe && !input.Make()) ||
      (options.error == ChildStream::kPipe && !messages.Make()) ||
      (options.output == ChildStream::kPipe && !output.Make())) {
    *error = "cannot make a pipe for " + program + ": " + std::strerror(errno);
    return nullptr;
  }
  if (options.input == ChildStream::kPipe && options.large_input) EnlargePipe(input.write_end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct Wiring {
    ChildStream stream;
    int child_end;
    int descriptor;
  };
  const Wiring wiring[3] = {
      {options.input, input.read_end(), options.input_descriptor},
      {options.output,
       options.output == ChildStream::kErrorPipe ? messages.write_end() : output.write_end(),
       options.output_descriptor},
      {options.error, messages.write_end(), -1},
  };
  for (int stream = 0; stream < 3; ++stream) {
    switch (wiring[stream].stream) {
      case ChildStream::kInherit: break;
      case ChildStream::kNull:
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                         stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
      case ChildStream::kDescriptor:
        posix_spawn_file_actions_adddup2(&actions, wiring[stream].descriptor, stream);
        break;
      case ChildStream::kPipe:
      case ChildStream::kErrorPipe:
        posix_spawn_file_actions_adddup2(&actions, wiring[stream].child_end, stream);
        break;
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Pointers(argv_storage);
  std::vector<std::string> environment_storage;
  std::vector<char*> environment;
  if (!options.environment.empty()) {
    environment_storage = MergedEnvironment(options.environment);
    environment = Pointers(environment_storage);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                  environment.empty() ? environ : environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    return nullptr;
  }
  // Our copies of the child's ends go (with the Pipes), so that its exit ends the pipes.
  return std::make_unique<PosixChildProcess>(pid, input.TakeWrite(), messages.TakeRead(),
                                             output.TakeRead());
}

}  // namespace zarn::platform
