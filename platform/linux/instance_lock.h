// One zarn-camera-service per user session. Two would each offer every camera
// under the same node.name, and a consumer could not tell which it gets. The
// lock is a file beside the camera records (the folder the service watches),
// held with flock for as long as the process lives, so it goes with the
// process however that ends; the file holds the holder's pid for the next one
// to name.
#pragma once

#include <string>

namespace zarn::platform {

// The lock file in `folder`.
std::string InstanceLockPath(const std::string& folder);

class InstanceLock {
 public:
  enum class Outcome {
    kAcquired,  // this process is the session's camera service
    kHeld,      // another process is
    kFailed,    // the lock file cannot be used
  };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Lets the lock go (the file stays: removing it would race a newcomer).
  ~InstanceLock();

  // Takes the lock in `folder`. kHeld with the holder's pid in *holder (0 when
  // it has not written it yet); kFailed with the reason in *error.
  Outcome Acquire(const std::string& folder, int* holder, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace zarn::platform
