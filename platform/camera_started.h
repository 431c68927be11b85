// Word that a process's camera has started, for the process that started it:
// the producer library knows so that the host it ran has published, from
// state rather than from what the host writes.
//
// Where the system keeps a record of each published camera (POSIX:
// published_cameras.h, written by the virtual camera's Start), that record is
// the word and nothing more is raised. Windows keeps none a camera's process
// can be found by; there the publishing process sets a named event of its
// session, named after its process ID, once its camera's Start has succeeded.
#pragma once

#include "platform/opaque_handle.h"

namespace zarn::platform {

// Raised by a process while its camera is started.
class CameraStartedSignal {
 public:
  // Raises nothing.
  CameraStartedSignal() = default;
  CameraStartedSignal(CameraStartedSignal&& other) noexcept;
  CameraStartedSignal& operator=(CameraStartedSignal&& other) noexcept;
  CameraStartedSignal(const CameraStartedSignal&) = delete;
  CameraStartedSignal& operator=(const CameraStartedSignal&) = delete;
  ~CameraStartedSignal();

  // Raises the word for this process. A word that cannot be raised leaves
  // the starter waiting until it gives up, as for a camera that never started.
  static CameraStartedSignal Raise();

 private:
  OpaqueHandle<struct CameraStartedKind> event_;
};

// Watches for the word of process `pid`, a child of this one; made as soon as
// the child runs, it sees a word raised at any time since.
class CameraStartedWatch {
 public:
  explicit CameraStartedWatch(int pid);
  CameraStartedWatch(const CameraStartedWatch&) = delete;
  CameraStartedWatch& operator=(const CameraStartedWatch&) = delete;
  ~CameraStartedWatch();

  // True once process `pid` has started its camera.
  bool Started() const;

 private:
  int pid_;
  OpaqueHandle<struct CameraStartedKind> event_;
};

}  // namespace zarn::platform
