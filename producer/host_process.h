// The camera host as a child process: its standard input a large pipe we
// write packets into, its standard error a pipe we read its messages from
// (on Windows its output too, as it has no console), and how to tell that it
// has published its camera: from state (platform/camera_started.h), never
// from what it writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera_started.h"
#include "platform/child_process.h"

namespace zarn::producer {

using HostExit = platform::ChildExit;

class HostProcess {
 public:
  // Starts `program` with `arguments` (after the program name). Nothing, with
  // the reason in *error, when the pipes or the process cannot be made.
  static std::unique_ptr<HostProcess> Start(const std::string& program,
                                            const std::vector<std::string>& arguments,
                                            std::string* error);

  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // Ends the host's input and waits for it.
  ~HostProcess();

  // True once the host has published its camera (and started it).
  bool CameraPublished() const { return started_.Started(); }

  // Appends what the host has written on standard error, waiting up to
  // `timeout` for something to come; kEnd once it has closed standard error.
  platform::PipeRead ReadError(std::string* into, std::chrono::milliseconds timeout);

  // Writes all of `bytes` to the host's input. A host that has gone is
  // kReaderGone, never a signal to this process.
  platform::PipeWrite Write(const void* bytes, std::size_t size);

  // Ends the host's input: it stops the camera and exits.
  void CloseInput();

  // Asks the host to stop as a signal would (POSIX SIGTERM: it removes its
  // camera); Windows has no such request, and there it is killed.
  void Terminate();

  // Ends the host at once.
  void Kill();

  // How the host ended, or nothing while it runs.
  std::optional<HostExit> Poll();

  // Waits for the host to exit; the same answer on every call.
  HostExit Wait();

 private:
  explicit HostProcess(std::unique_ptr<platform::ChildProcess> child);

  std::unique_ptr<platform::ChildProcess> child_;
  platform::CameraStartedWatch started_;
};

}  // namespace zarn::producer
