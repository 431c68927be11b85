/*
 * Lets one process at a time hold an flock on a file in the given folder. Acquire opens the file,
 * tries the lock without waiting, and then either writes its own pid or reads the holder's. The
 * descriptor kept in fd_ is the lock itself: closing it in the destructor lets the lock go.
 */
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zarn::platform {
namespace {

// A holder writes its pid right after taking the lock: a newcomer that came
// in between waits that long for it.
constexpr auto kPidWait = std::chrono::milliseconds(500);

// The pid in the lock file, 0 when there is none yet.
int ReadPid(int fd) {
  char text[32] = {};
  const ssize_t count = pread(fd, text, sizeof(text) - 1, 0);
  if (count <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  // The newline marks a complete pid: "4321\n" gives 4321, while "4321" or an empty file gives 0,
  // which Acquire takes as not yet written.
  return end != text && *end == '\n' && pid > 0 ? static_cast<int>(pid) : 0;
}

}  // namespace

std::string InstanceLockPath(const std::string& folder) {
  return folder + "/zarn-camera-service.lock";
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock::Outcome InstanceLock::Acquire(const std::string& folder, int* holder,
                                            std::string* error) {
  const std::string path = InstanceLockPath(folder);
  // Close-on-exec matters here: an flock lasts while any copy of the descriptor is open, so a
  // program started later could otherwise keep the lock.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    *error = "cannot use the lock file " + path + ": " +
             (fd < 0 ? std::strerror(errno) : "not a regular file");
    if (fd >= 0) close(fd);
    return Outcome::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    if (reason != EWOULDBLOCK) {
      *error = "cannot lock " + path + ": " + std::strerror(reason);
      close(fd);
      return Outcome::kFailed;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPidWait;
    while ((*holder = ReadPid(fd)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return Outcome::kHeld;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // The file is changed only once the lock is held, so a newcomer that is refused never erases the
  // holder's pid.
  if (ftruncate(fd, 0) != 0 ||
      pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
    return Outcome::kFailed;
  }
  fd_ = fd;
  return Outcome::kAcquired;
}

}  // namespace zarn::platform
