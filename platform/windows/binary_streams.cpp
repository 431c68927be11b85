// Standard streams on Windows: the C runtime's standard input in binary mode
// for fread, standard output written straight to its handle.
#include "platform/binary_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/hresult_text.h"
#include "platform/platform.h"
#include "platform/wide_text.h"

namespace zarn::platform {

void UseBinaryStandardStreams() {
  // Fails only for a stream the process was started without, which then
  // stays as it is: nothing is read from or written to it.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// A Windows pipe gets its size from whoever creates it.
void EnlargeStandardOutputPipe() {}

PipeWrite WriteStandardOutput(const void* bytes, std::size_t size, std::string* error) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(output, next, chunk, &written, nullptr)) {
      const DWORD code = GetLastError();
      // A pipe whose reader has closed its end: the reader is gone.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) return PipeWrite::kReaderGone;
      *error = "WriteFile failed " + HresultText(HRESULT_FROM_WIN32(code));
      return PipeWrite::kFailed;
    }
    next += written;
    size -= written;
  }
  return PipeWrite::kWritten;
}

std::FILE* OpenInputFile(const std::string& utf8_path, std::string* error) {
  // The narrow fopen would take the path in the ANSI code page.
  std::FILE* file = _wfopen(Utf8ToWide(utf8_path).c_str(), L"rb");
  if (file == nullptr) *error = std::strerror(errno);
  return file;
}

}  // namespace zarn::platform
