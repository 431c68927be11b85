// One packet per gathered write, resumed until the pipe has taken all of it.
#include "tools/feed/packet_writer.h"

#include <sys/uio.h>

#include <cerrno>

#include "host/frame_intake.h"

namespace zarn::tools {

PacketWriteResult WritePacket(int fd, std::uint64_t timestamp, const std::uint8_t* payload,
                              std::uint32_t size) {
  const FramePacketHeader header{kPacketMagic, size, timestamp};
  // iovec has no const flavour; writev only reads through it.
  iovec parts[2] = {
      {const_cast<FramePacketHeader*>(&header), sizeof(header)},
      {const_cast<std::uint8_t*>(payload), size},
  };
  iovec* next = parts;
  int remaining = 2;
  while (remaining > 0) {
    const ssize_t written = writev(fd, next, remaining);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno == EPIPE ? PacketWriteResult::kReaderGone : PacketWriteResult::kFailed;
    }
    // A pipe takes what fits; carry on from where it stopped.
    auto done = static_cast<std::size_t>(written);
    while (remaining > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --remaining;
    }
    if (remaining > 0) {
      next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return PacketWriteResult::kWritten;
}

}  // namespace zarn::tools
