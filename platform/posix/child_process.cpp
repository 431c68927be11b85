// A POSIX child: fork and exec with the pipes' other ends, the null device or
// the caller's descriptors as its standard streams. Our ends are
// close-on-exec, so no other child inherits them, and closed in a fork of
// this process that does not exec (a registry and a fork handler), so that
// such a fork cannot keep a child's input open. Between fork and exec only
// async-signal-safe calls run, on what was prepared before the fork. It is
// waited for with wait4, which also gives its CPU time.
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/linux/pipe_writer.h"

extern char** environ;

namespace zarn::platform {
namespace {

void CloseDescriptor(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Our ends of every running child's pipes, closed in a forked child. The
// mutex is held across fork (prepare to parent/child), so the forked child
// sees a consistent list and its handler neither locks nor allocates.
std::mutex registry_mutex;
std::vector<int*>* registry = nullptr;

void LockRegistry() { registry_mutex.lock(); }
void UnlockRegistry() { registry_mutex.unlock(); }
void CloseRegisteredInChild() {
  if (registry != nullptr) {
    for (int* fd : *registry) CloseDescriptor(fd);
  }
  registry_mutex.unlock();
}

void Register(int* fd) {
  static std::once_flag handler;
  std::call_once(handler,
                 [] { pthread_atfork(LockRegistry, UnlockRegistry, CloseRegisteredInChild); });
  const std::lock_guard<std::mutex> lock(registry_mutex);
  if (registry == nullptr) registry = new std::vector<int*>();  // lives as long as the process
  registry->push_back(fd);
}

void Unregister(int* fd) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  registry->erase(std::remove(registry->begin(), registry->end(), fd), registry->end());
}

// Closes a registered descriptor where no fork can see it half closed.
void CloseRegistered(int* fd) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  CloseDescriptor(fd);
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
      : pid_(pid), owner_(getpid()), input_(input), error_(error), output_(output) {
    for (int* fd : {&input_, &error_, &output_}) Register(fd);
  }
  ~PosixChildProcess() override {
    if (!exit_) {
      Kill();
      Wait();
    }
    for (int* fd : {&input_, &error_, &output_}) {
      CloseRegistered(fd);
      Unregister(fd);
    }
  }

  int pid() const override { return pid_; }
  int input_descriptor() const override { return input_; }

  PipeWrite Write(const void* bytes, std::size_t size) override {
    if (input_ < 0) return PipeWrite::kReaderGone;
    return WriteAll(input_, bytes, size);
  }

  void CloseInput() override { CloseRegistered(&input_); }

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
          CloseRegistered(fd);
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

  // Only the process that started the child signals it: a fork of it holds
  // a copy of this object, not the child.
  void Signal(int signal_number) override {
    if (!exit_ && getpid() == owner_) kill(pid_, signal_number);
  }

  void AskToStop() override { Signal(SIGTERM); }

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
  pid_t owner_;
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

  // Everything the child needs is made before the fork.
  int null_device = -1;
  const auto uses_null = [](ChildStream stream) { return stream == ChildStream::kNull; };
  if ((uses_null(options.input) || uses_null(options.output) || uses_null(options.error)) &&
      (null_device = open("/dev/null", O_RDWR | O_CLOEXEC)) < 0) {
    *error = std::string("cannot open /dev/null: ") + std::strerror(errno);
    return nullptr;
  }
  // A given descriptor may be another child's pipe end, which the fork
  // handler closes in every new child: the child gets a copy of it instead.
  std::vector<int> copies;
  const auto copy = [&copies](int descriptor) {
    const int copied = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (copied >= 0) copies.push_back(copied);
    return copied;
  };
  const auto source = [&](ChildStream stream, int pipe_end, int descriptor) {
    switch (stream) {
      case ChildStream::kInherit: return -1;
      case ChildStream::kNull: return null_device;
      case ChildStream::kDescriptor: return copy(descriptor);
      case ChildStream::kPipe:
      case ChildStream::kErrorPipe: return pipe_end;
    }
    return -1;
  };
  const int sources[3] = {
      source(options.input, input.read_end(), options.input_descriptor),
      source(options.output,
             options.output == ChildStream::kErrorPipe ? messages.write_end() : output.write_end(),
             options.output_descriptor),
      source(options.error, messages.write_end(), -1),
  };
  const auto close_copies = [&copies] {
    for (const int copied : copies) close(copied);
  };
  const ChildStream streams[3] = {options.input, options.output, options.error};
  for (int stream = 0; stream < 3; ++stream) {
    if (streams[stream] == ChildStream::kDescriptor && sources[stream] < 0) {
      *error = "cannot hand " + program + " its descriptor: " + std::strerror(errno);
      if (null_device >= 0) close(null_device);
      close_copies();
      return nullptr;
    }
  }
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Pointers(argv_storage);
  std::vector<std::string> environment_storage;
  std::vector<char*> environment;
  if (!options.environment.empty()) {
    environment_storage = MergedEnvironment(options.environment);
    environment = Pointers(environment_storage);
  }
  char* const* child_environment = environment.empty() ? environ : environment.data();
  // The child tells why exec failed through this pipe; a successful exec closes it.
  Pipe report;
  if (!report.Make()) {
    *error = "cannot make a pipe for " + program + ": " + std::strerror(errno);
    if (null_device >= 0) close(null_device);
    close_copies();
    return nullptr;
  }
  const pid_t parent = getpid();

  // No handler of ours may run in the child before exec.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    int failure = 0;
    for (int stream = 0; stream < 3 && failure == 0; ++stream) {
      if (sources[stream] < 0) continue;
      // dup2 onto itself keeps close-on-exec; clear it.
      if (sources[stream] == stream ? fcntl(stream, F_SETFD, 0) != 0
                                    : dup2(sources[stream], stream) < 0) {
        failure = errno;
      }
    }
    if (failure == 0 && options.end_with_parent) {
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failure = errno;
      // A parent that died before prctl sends no signal: it is gone already.
      else if (getppid() != parent)
        failure = ESRCH;
    }
    if (failure == 0) {
      struct sigaction reset {};
      reset.sa_handler = SIG_DFL;
      for (int number = 1; number < NSIG; ++number) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN &&
            current.sa_handler != SIG_DFL) {
          sigaction(number, &reset, nullptr);
        }
      }
      sigaction(SIGPIPE, &reset, nullptr);
      sigset_t none;
      sigemptyset(&none);
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      execve(program.c_str(), argv.data(), child_environment);
      failure = errno;
    }
    ssize_t ignored = write(report.write_end(), &failure, sizeof(failure));
    static_cast<void>(ignored);  // the parent then sees an exit without a reason
    _exit(127);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (null_device >= 0) close(null_device);
  close_copies();
  if (pid < 0) {
    *error = "cannot start " + program + ": " + std::strerror(fork_error);
    return nullptr;
  }
  int write_end = report.TakeWrite();
  CloseDescriptor(&write_end);
  int failure = 0;
  ssize_t told;
  do {
    told = read(report.read_end(), &failure, sizeof(failure));
  } while (told < 0 && errno == EINTR);
  if (told == static_cast<ssize_t>(sizeof(failure))) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = "cannot start " + program + ": " + std::strerror(failure);
    return nullptr;
  }
  // Our copies of the child's ends go (with the Pipes), so that its exit ends the pipes.
  return std::make_unique<PosixChildProcess>(pid, input.TakeWrite(), messages.TakeRead(),
                                             output.TakeRead());
}

}  // namespace zarn::platform
