// Runs a program as a child process with pipes on its standard input and
// standard error, for tests that drive our programs as a user would: the
// platform's child process, with a test's conveniences.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace zarn::testing {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (argv[1] onward); `environment` entries
  // ("NAME=value") are added to this process's environment. Standard output is
  // passed through unless `capture_output`. Throws when it cannot start.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, bool capture_output = false);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs.
  ~ChildProcess();

  int pid() const { return child_->pid(); }
  // Our end of the child's standard input; -1 once closed.
  int input() const { return child_->input_descriptor(); }

  // Writes all bytes to the child's standard input; false once it is closed.
  bool Write(const void* data, std::size_t size);
  void CloseInput();

  // Reads standard error until it contains `text`; false on timeout or end.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Reads what the child writes within `timeout` (standard error, and output
  // when captured) into error() and output(); false once both have ended.
  bool ReadSome(std::chrono::milliseconds timeout);

  // True when the child ends within `timeout` on its own: its standard input
  // stays open, so a child waiting for input does not end.
  bool EndsWithin(std::chrono::milliseconds timeout);

  // Closes standard input, reads standard error (and output) to their end,
  // waits for the exit and returns the exit code (128 + signal number when
  // killed by a signal).
  int Wait();

  void Kill(int signal);

  // Everything read from standard error (and output, when captured) so far.
  const std::string& error() const { return error_; }
  const std::string& output() const { return output_; }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::string error_;
  std::string output_;
};

}  // namespace zarn::testing
