// Raw standard input and one-line wide messages on standard error.
#pragma once

#include <cstdint>

#include "platform/opaque_handle.h"

namespace zarn::platform {

// The process's standard input, for raw binary reads.
using InputHandle = OpaqueHandle<struct InputKind>;
InputHandle StandardInput();

// Gives `input`, when it is a pipe, the largest buffer the system lets this
// process have, so that a large frame crosses it in fewer refills. Does
// nothing where pipes cannot be resized afterwards; a refusal is not an error.
void EnlargeInputPipe(InputHandle input);

// Whether `input` is a terminal (a console on Windows), where a person types
// rather than a program writes.
bool IsTerminal(InputHandle input);

// Reads up to `size` bytes. False when the read fails; *read is 0 at end of
// input. Blocks until at least one byte, the end or an error.
bool ReadInput(InputHandle input, void* buffer, std::uint32_t size, std::uint32_t* read);

// Writes a printf-style message to standard error as UTF-8, on a console and
// when redirected alike.
void PrintError(const wchar_t* format, ...);

// Flushes what PrintError has written.
void FlushError();

}  // namespace zarn::platform
