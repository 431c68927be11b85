// The camera host as a child process: its standard input a pipe we write
// packets into, its standard error a pipe we read its messages from. One
// implementation per platform (posix/: posix_spawn; windows/: CreateProcessW
// with only the pipes' handles inherited and no console window).
//
// The input pipe is made as large as the system allows, so that a whole frame
// fits in it and the host reads it in few calls; a smaller pipe still works.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarn::producer {

enum class WriteResult {
  kWritten,
  kHostGone,  // the host closed its input (it exited)
  kFailed,
};

enum class ReadResult { kRead, kTimeout, kEnd };

// How the host ended: its exit code, or the signal that killed it (POSIX).
struct HostExit {
  int code = -1;
  int signal = 0;
};

class HostProcess {
 public:
  virtual ~HostProcess() = default;

  // Appends what the host has written on standard error, waiting up to
  // `timeout` for something to come; kEnd once it has closed standard error.
  virtual ReadResult ReadError(std::string* into, std::chrono::milliseconds timeout) = 0;

  // Writes all of `bytes` to the host's input with one call where the pipe
  // takes it whole. A host that has gone is kHostGone, never a signal to this
  // process.
  virtual WriteResult Write(const std::uint8_t* bytes, std::size_t size) = 0;

  // Ends the host's input: it stops the camera and exits.
  virtual void CloseInput() = 0;

  // Ends the host at once.
  virtual void Kill() = 0;

  // Waits for the host to exit; the same answer on every call.
  virtual HostExit Wait() = 0;
};

// Starts `program` with `arguments` (after the program name). Nothing, with
// the reason in *error, when the pipes or the process cannot be made.
std::unique_ptr<HostProcess> SpawnHostProcess(const std::string& program,
                                              const std::vector<std::string>& arguments,
                                              std::string* error);

}  // namespace zarn::producer
