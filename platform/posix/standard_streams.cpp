/*
 * Reads raw bytes from a descriptor and writes wide messages to standard error, straight through
 * system calls with no state kept between them. An input handle is just the descriptor number
 * stored as a pointer, which each function taking one casts back. Both directions repeat a call
 * that a signal interrupted.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cwchar>
#include <fstream>
#include <vector>

#include "platform/wide_text.h"

namespace zarn::platform {

InputHandle StandardInput() {
  // Descriptor 0 turns into a null pointer value, so a null test says nothing about whether there
  // is input.
  return InputHandle(reinterpret_cast<void*>(static_cast<intptr_t>(STDIN_FILENO)));
}

void EnlargeInputPipe(InputHandle input) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(input.value()));
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  int largest = 0;
  // A limit that cannot be read leaves 0, less than a pipe's size, so the resize is skipped.
  std::ifstream("/proc/sys/fs/pipe-max-size") >> largest;
  // Refused past the user's share of pipe memory; the pipe keeps its size.
  if (largest > fcntl(fd, F_GETPIPE_SZ)) fcntl(fd, F_SETPIPE_SZ, largest);
}

bool IsTerminal(InputHandle input) {
  return isatty(static_cast<int>(reinterpret_cast<intptr_t>(input.value()))) == 1;
}

bool ReadInput(InputHandle input, void* buffer, std::uint32_t size, std::uint32_t* read) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(input.value()));
  ssize_t count;
  while ((count = ::read(fd, buffer, size)) < 0) {
    if (errno == EINTR) continue;
    // Input someone made non-blocking has merely nothing yet: wait for it.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // No timeout: a hang-up or error ends the poll too, and the next read reports it.
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, -1) < 0 && errno != EINTR) return false;
  }
  *read = static_cast<std::uint32_t>(count);
  return true;
}

void PrintError(const wchar_t* format, ...) {
  std::vector<wchar_t> text(256);
  for (;;) {
    va_list arguments;
    // Started afresh on each pass, because vswprintf uses the list up.
    va_start(arguments, format);
    const int length = std::vswprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    if (length >= 0) {
      const std::string utf8 =
          WideToUtf8(std::wstring_view(text.data(), static_cast<std::size_t>(length)));
      std::size_t written = 0;
      while (written < utf8.size()) {
        const ssize_t count = ::write(STDERR_FILENO, utf8.data() + written, utf8.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += static_cast<std::size_t>(count);
      }
      return;
    }
    // vswprintf reports a too-small buffer only as failure.
    if (text.size() >= 65536) return;
    // Grows 256, 1024, 4096, 16384, 65536; a message that fails even then is dropped.
    text.resize(text.size() * 4);
  }
}

// Messages are written straight to the descriptor, unbuffered.
void FlushError() {}

}  // namespace zarn::platform
