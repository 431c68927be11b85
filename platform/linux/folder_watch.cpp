/*
 * Wraps one inotify descriptor: Watch opens it on first use and adds a folder, the caller polls
 * it, and Clear empties its queue.
 */
#include "platform/linux/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zarn::platform {
namespace {

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE;

}  // namespace

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FolderWatch::Watch(const std::string& folder, std::string* error) {
  if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), kFolderEvents) < 0) {
    *error = "cannot watch " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void FolderWatch::Clear() {
  // What changed does not matter to our callers: they look again.
  alignas(inotify_event) char events[4096];
  // The descriptor is non-blocking, so once the queue is empty read returns -1 and the loop ends
  // instead of hanging.
  while (read(fd_, events, sizeof(events)) > 0) {
  }
}

}  // namespace zarn::platform
