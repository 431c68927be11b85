// The write loop, inside a thread-local hold on SIGPIPE: signals blocked in
// this thread only, and a SIGPIPE our write raised consumed before the mask is
// restored. A SIGPIPE that was pending before we started is left alone.
#include "producer/posix/packet_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>

namespace zarn::producer {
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

WriteResult WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  SigpipeHold hold;
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EPIPE) return WriteResult::kFailed;
      hold.Raised();
      return WriteResult::kHostGone;
    }
    // A pipe takes what fits; carry on from where it stopped.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return WriteResult::kWritten;
}

}  // namespace zarn::producer
