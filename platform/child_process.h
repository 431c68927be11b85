// A program run as a child process with its standard streams wired as the
// caller asks: the one way our code starts processes (the producer's camera
// host, and the programs the tests and benchmarks drive).
//
// POSIX (fork and exec): our ends of its pipes are close-on-exec, so no other
// child inherits them, and are closed in a fork of this process that does not
// exec (as Python's multiprocessing makes), so that only this process keeps
// the child's input open; a copy of this object in such a fork never signals
// the child. The child starts with an empty signal mask and SIGPIPE
// at its default, whatever this process has set for itself. Writing to a
// child that has gone is an answer, never a SIGPIPE in this process.
// Windows (CreateProcessW): no console window, and only the child's ends of
// its pipes inherited (a handle list, so that pipes another thread is making
// at the same time do not leak into it). Windows does what the producer
// needs: input and error as pipes, output into the error pipe. The options
// marked POSIX only make Start fail there.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

// Where one of the child's standard streams goes.
enum class ChildStream {
  kInherit,     // this process's own
  kPipe,        // a pipe to this process
  kNull,        // the null device (POSIX only)
  kDescriptor,  // the descriptor given in ChildOptions (POSIX only)
  kErrorPipe,   // output only: into the same pipe as standard error
};

struct ChildOptions {
  ChildStream input = ChildStream::kInherit;
  ChildStream output = ChildStream::kInherit;
  ChildStream error = ChildStream::kInherit;
  int input_descriptor = -1;   // for kDescriptor (POSIX only)
  int output_descriptor = -1;  // for kDescriptor (POSIX only)
  // An input pipe as large as the system allows, so that a whole frame fits
  // and the child reads it in few calls; a smaller pipe still works.
  bool large_input = false;
  // "NAME=value" entries added to this process's environment, replacing
  // entries of the same names (POSIX only).
  std::vector<std::string> environment;
  // The child gets SIGTERM when its parent ends, even by SIGKILL, and does not
  // start when the parent has ended already (Linux only; ignored elsewhere).
  // The kernel counts the thread that called Start as the parent: a child
  // started from a thread that then exits gets SIGTERM at once.
  bool end_with_parent = false;
};

enum class PipeWrite {
  kWritten,
  kReaderGone,  // the reading end was closed (the child exited)
  kFailed,
};

enum class PipeRead { kRead, kTimeout, kEnd };

// How a child ended.
struct ChildExit {
  int code = -1;                        // its exit code; -1 when a signal ended it
  int signal = 0;                       // the signal that ended it (POSIX)
  std::chrono::nanoseconds cpu_time{};  // user and system time over its life (POSIX)

  // The shell's view: the exit code, or 128 + the signal.
  int status() const { return signal != 0 ? 128 + signal : code; }
};

class ChildProcess {
 public:
  // Starts `program` with `arguments` (after the program name). Nothing, with
  // the reason in *error, when the pipes or the process cannot be made.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const ChildOptions& options, std::string* error);

  // A child still running is killed and waited for.
  virtual ~ChildProcess() = default;

  virtual int pid() const = 0;

  // Our end of the child's input pipe; -1 when there is none or it is closed
  // (POSIX only).
  virtual int input_descriptor() const = 0;

  // Writes all of `bytes` to the child's input pipe with one call where the
  // pipe takes it whole.
  virtual PipeWrite Write(const void* bytes, std::size_t size) = 0;

  // Ends the child's input.
  virtual void CloseInput() = 0;

  // Appends what the child has written on its error and output pipes (those
  // it has), waiting up to `timeout` for something to come; kEnd once all of
  // them are closed. Either pointer may be null when that stream is no pipe.
  virtual PipeRead Read(std::string* error, std::string* output,
                        std::chrono::milliseconds timeout) = 0;

  // Sends `signal_number` (POSIX only) while the child has not been waited for.
  virtual void Signal(int signal_number) = 0;

  // Asks the child to stop as a stop request would: SIGTERM on POSIX, on
  // which our programs end cleanly; Windows has no such request, and there
  // the child is killed.
  virtual void AskToStop() = 0;

  // Ends the child at once.
  virtual void Kill() = 0;

  // The CPU time the running child has used so far (POSIX only; zero elsewhere).
  virtual std::chrono::nanoseconds CpuTime() const = 0;

  // How the child ended, or nothing while it runs.
  virtual std::optional<ChildExit> Poll() = 0;

  // Ends the child's input and waits for it to exit; the same answer on every call.
  virtual ChildExit Wait() = 0;
};

}  // namespace zarn::platform
