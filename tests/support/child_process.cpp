#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace zarn::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, bool capture_output) {
  int input[2], error[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0 ||
      pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A child that exits early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The given entries replace this process's entries of the same names.
  std::vector<std::string> env_storage;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    const std::string_view name = current.substr(0, current.find('='));
    const bool replaced =
        std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
          return given.size() > name.size() && given.compare(0, name.size(), name) == 0 &&
                 given[name.size()] == '=';
        });
    if (!replaced) env_storage.emplace_back(current);
  }
  env_storage.insert(env_storage.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int result =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(error[1]);
  close(output[1]);
  input_ = input[1];
  error_fd_ = error[0];
  if (capture_output) {
    output_fd_ = output[0];
  } else {
    close(output[0]);
  }
  if (result != 0) throw std::runtime_error("cannot start " + program);
}

ChildProcess::~ChildProcess() {
  if (exit_code_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {input_, error_fd_, output_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool ChildProcess::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0 && input_ >= 0) {
    const ssize_t count = write(input_, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return size == 0;
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void ChildProcess::Drain(int fd, std::string* into, int timeout_ms) {
  pollfd poll_fd{fd, POLLIN, 0};
  if (poll(&poll_fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t count = read(fd, buffer, sizeof(buffer));
  if (count > 0) into->append(buffer, static_cast<std::size_t>(count));
}

bool ChildProcess::EndsWithin(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Drain(error_fd_, &error_, 20);
  }
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (error_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const std::size_t before = error_.size();
    Drain(error_fd_, &error_, 50);
    if (error_.size() == before) {
      // Nothing came: the child may have ended.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid_) {
        Drain(error_fd_, &error_, 0);
        return error_.find(text) != std::string::npos;
      }
    }
  }
  return true;
}

int ChildProcess::Wait() {
  CloseInput();
  if (exit_code_ >= 0) return exit_code_;
  // Drain both pipes to their end while waiting, so a chatty child cannot
  // block on them.
  std::vector<std::pair<int, std::string*>> open{{error_fd_, &error_}};
  if (output_fd_ >= 0) open.emplace_back(output_fd_, &output_);
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (const auto& [fd, into] : open) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 30000) <= 0) break;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t count = read(fds[i].fd, buffer, sizeof(buffer));
      if (count > 0) {
        open[i].second->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_code_;
}

void ChildProcess::Kill(int signal_number) { kill(pid_, signal_number); }

}  // namespace zarn::testing
