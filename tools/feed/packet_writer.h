// Writing frame packets (host/frame_intake.h) to a file descriptor, the
// header and the payload in one gathered write, so that the payload is never
// copied to sit behind its header.
#pragma once

#include <cstdint>

namespace zarn::tools {

enum class PacketWriteResult {
  kWritten,
  kReaderGone,  // the other end of the pipe was closed
  kFailed,
};

// Writes the whole packet for `size` (1 to the slot capacity) payload bytes,
// resuming after partial writes and interruptions. SIGPIPE must be ignored for
// a closed reader to come back as kReaderGone.
PacketWriteResult WritePacket(int fd, std::uint64_t timestamp, const std::uint8_t* payload,
                              std::uint32_t size);

}  // namespace zarn::tools
