// The write loop, inside a thread-local hold on SIGPIPE: signals blocked in
// this thread only, and a SIGPIPE our write raised consumed before the mask is
// restored. A SIGPIPE that was pending before we started is left alone.
#include "platform/linux/pipe_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>

namespace zarn::platform {
namespace {

class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (raised_ && !was_pending_) {
      // A write that fails with EPIPE raised SIGPIPE for this thread; take it
      // off while it is still blocked.
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

void EnlargePipe(int fd) {
  std::ifstream limit("/proc/sys/fs/pipe-max-size");
  int size = 0;
  // Failure is no error: the pipe keeps the size it has.
  if (limit >> size && size > 0) fcntl(fd, F_SETPIPE_SZ, size);
}

PipeWrite WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  SigpipeHold hold;
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EPIPE) return PipeWrite::kFailed;
      hold.Raised();
      return PipeWrite::kReaderGone;
    }
    // A pipe takes what fits; carry on from where it stopped.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return PipeWrite::kWritten;
}

int UnreadBytes(int fd) {
  int unread = 0;
  return ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
}

}  // namespace zarn::platform
