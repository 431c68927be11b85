// Standard input and output as byte streams, and input files by a UTF-8 path,
// for a program that writes frames to standard output or reads them from a
// file or standard input (zarn-feed).
//
// On Windows the C runtime opens standard input and output in text mode,
// which would turn every 0x0A byte of a frame into 0x0D 0x0A and end a read
// at the first 0x1A; there they are switched to binary mode. A write to a pipe
// whose reader has gone is an answer, never a signal, on either system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/child_process.h"

namespace zarn::platform {

// Makes standard input and output carry bytes unchanged, and open (POSIX:
// a closed descriptor 0, 1 or 2 gets the null device). Called first thing.
void UseBinaryStandardStreams();

// True when standard output is a terminal or console, not a pipe or a file.
bool StandardOutputIsTerminal();

// Gives standard output, when it is a pipe, the largest buffer the system
// lets this process have; does nothing where the writer cannot resize it.
void EnlargeStandardOutputPipe();

// Writes all `size` bytes to standard output. kReaderGone when the reading
// end of its pipe has been closed; kFailed with the reason in *error otherwise.
PipeWrite WriteStandardOutput(const void* bytes, std::size_t size, std::string* error);

// Opens the file at `utf8_path` for reading bytes; null with the reason in
// *error when it cannot.
std::FILE* OpenInputFile(const std::string& utf8_path, std::string* error);

}  // namespace zarn::platform
