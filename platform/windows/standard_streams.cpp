// Standard input and error on Windows.
//
// Input is read raw from the process's handle, so a pipe's bytes arrive
// unchanged. Messages go through the C runtime's wide output with standard
// error in UTF-8 mode: the default text mode stops at the first character the
// console code page lacks (the en dash), and UTF-16 mode would put NUL bytes
// into a redirected file.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/platform.h"

namespace zarn::platform {

InputHandle StandardInput() { return InputHandle(GetStdHandle(STD_INPUT_HANDLE)); }

// A Windows pipe gets its size from whoever creates it.
void EnlargeInputPipe(InputHandle) {}

bool IsTerminal(InputHandle input) {
  DWORD mode = 0;
  return GetConsoleMode(input.value(), &mode) != 0;
}

bool ReadInput(InputHandle input, void* buffer, std::uint32_t size, std::uint32_t* read) {
  DWORD count = 0;
  if (!ReadFile(input.value(), buffer, size, &count, nullptr)) {
    // A pipe whose writer has closed reports this instead of a 0-byte read.
    if (GetLastError() != ERROR_BROKEN_PIPE) return false;
    count = 0;
  }
  *read = count;
  return true;
}

void PrintError(const wchar_t* format, ...) {
  // The host is single-threaded and prints from its main thread only.
  static bool wide_mode = false;
  if (!wide_mode) {
    // Without UTF-8 mode the message still comes out, up to the en dash.
    _setmode(_fileno(stderr), _O_U8TEXT);
    wide_mode = true;
  }
  va_list arguments;
  va_start(arguments, format);
  std::vfwprintf(stderr, format, arguments);
  va_end(arguments);
}

void FlushError() { std::fflush(stderr); }

}  // namespace zarn::platform
