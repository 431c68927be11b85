// The host as a POSIX child: posix_spawn with the pipes' ends as its standard
// input and error. Our ends are close-on-exec, so no other child inherits
// them; the child starts with an empty signal mask and SIGPIPE at its
// default, whatever the application has set for itself.
#include "producer/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "producer/posix/packet_writer.h"

// Starts a program with pipes on its standard input and error, then exchanges bytes with it and
// collects how it ended. SpawnHostProcess makes both pipes, spawns the child and closes the
// child's ends, leaving PosixHostProcess one end to write and one to read. Closing the input is
// how the child learns that no more is coming, so Wait does that before it blocks.
extern char** environ;

namespace zarn::producer {
namespace {

class PosixHostProcess : public HostProcess {
 public:
  PosixHostProcess(pid_t pid, int input, int error) : pid_(pid), input_(input), error_(error) {}
  // Blocks until the child has ended, so no zombie is left behind. The error pipe stays open until
  // then.
  ~PosixHostProcess() override {
    Wait();
    close(error_);
  }

  ReadResult ReadError(std::string* into, std::chrono::milliseconds timeout) override {
    pollfd ready{error_, POLLIN, 0};
    int polled;
    do {
      polled = poll(&ready, 1, static_cast<int>(timeout.count()));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) return ReadResult::kTimeout;
    char buffer[4096];
    ssize_t count;
    do {
      count = read(error_, buffer, sizeof(buffer));
    } while (count < 0 && errno == EINTR);
    // A count of 0 is end of file: the write end of the pipe is closed everywhere and its buffer
    // is drained.
    if (count <= 0) return ReadResult::kEnd;
    into->append(buffer, static_cast<std::size_t>(count));
    return ReadResult::kRead;
  }

  WriteResult Write(const std::uint8_t* bytes, std::size_t size) override {
    if (input_ < 0) return WriteResult::kHostGone;
    return WriteAll(input_, bytes, size);
  }

  void CloseInput() override {
    if (input_ >= 0) close(input_);
    // Marks the input as closed, so Write answers kHostGone and a second call cannot close a
    // descriptor number that has since been reused.
    input_ = -1;
  }

  void Kill() override {
    // Once the child is reaped its pid may belong to another process, so the signal goes out only
    // before that.
    if (!exit_) kill(pid_, SIGKILL);
  }

  HostExit Wait() override {
    CloseInput();
    if (exit_) return *exit_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    HostExit result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // A reaped child cannot be waited for again; later calls answer from this copy.
    exit_ = result;
    return result;
  }

 private:
  pid_t pid_;
  int input_;
  int error_;
  std::optional<HostExit> exit_;
};

void ClosePair(int fds[2]) {
  for (int i = 0; i < 2; ++i) {
    // An entry of -1 belongs to a pipe that was never made.
    if (fds[i] >= 0) close(fds[i]);
  }
}

}  // namespace

std::unique_ptr<HostProcess> SpawnHostProcess(const std::string& program,
                                              const std::vector<std::string>& arguments,
                                              std::string* error) {
  int input[2] = {-1, -1};
  int messages[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(messages, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe for the camera host: ") + std::strerror(errno);
    ClosePair(input);
    ClosePair(messages);
    return nullptr;
  }
  EnlargePipe(input[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 do not carry close-on-exec, so they survive into the program while
  // the original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, messages[1], STDERR_FILENO);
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
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept these ends, it would never see end of file on the messages, nor EPIPE once
  // the child is gone.
  close(input[0]);
  close(messages[1]);
  // posix_spawn returns the error number itself, which is why strerror takes this value and not
  // errno.
  if (spawned != 0) {
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    close(input[1]);
    close(messages[0]);
    return nullptr;
  }
  return std::make_unique<PosixHostProcess>(pid, input[1], messages[0]);
}

}  // namespace zarn::producer
