/*
 * Moves one byte over the pipe with an overlapped call, cancelled when the timeout passes.
 */
#include "platform/windows/pipe_transfer.h"

namespace zarn::platform {

bool Transfer(HANDLE pipe, std::uint8_t* byte, bool write, DWORD timeout) {
  Overlapped call;
  if (!call.ready()) return false;
  DWORD done = 0;
  const BOOL finished = write ? WriteFile(pipe, byte, 1, &done, call.get())
                              : ReadFile(pipe, byte, 1, &done, call.get());
  if (!finished && GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(call.event(), timeout) != WAIT_OBJECT_0) CancelIoEx(pipe, call.get());
  // Waits out a cancelled call too: until it ends the system may still write to `call`.
  return GetOverlappedResult(pipe, call.get(), &done, TRUE) && done == 1;
}

}  // namespace zarn::platform
