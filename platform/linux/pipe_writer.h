// Writing whole packets to a pipe on POSIX, into a pipe made large, resumed after partial writes
// and interruptions, and with a reader that has gone reported, not raised as SIGPIPE, without
// touching the process's signal handlers.
//
// Copying with write, not handing pages over with vmsplice: without
// SPLICE_F_GIFT the pipe only references the writer's pages until the reader
// has copied them out, so the next frame could not be converted into the same
// buffer before the host had read the last one; it would take a ring of
// buffers and a wait on the pipe's unread bytes (FIONREAD) before each reuse.
// bench/pipe_write_bench.cpp measures exactly that protocol against write;
// it did not pay here (see the README's benchmark notes), so write it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/child_process.h"

namespace zarn::platform {

// Raises a pipe's capacity to the most the system allows an unprivileged
// process (/proc/sys/fs/pipe-max-size), so a whole frame fits; anything else
// (not a pipe, a quota reached) leaves it as it is.
void EnlargePipe(int fd);

// Writes all `size` bytes to `fd`. kReaderGone when the reading end has been
// closed; SIGPIPE is held back in the calling thread meanwhile, and one raised
// by this write is taken off again, so the application never sees it.
PipeWrite WriteAll(int fd, const void* bytes, std::size_t size);

// The bytes written into the pipe `fd` and not yet read; -1 when it cannot say.
int UnreadBytes(int fd);

}  // namespace zarn::platform
