// Standard input, output and error made sure of at start-up.
//
// A program started with one of descriptors 0, 1 or 2 closed would hand that
// number to the next file it opens, and then read its input from that file or
// write its messages into it: into the frame channel, a camera record, a
// registry value. Every program of ours calls this first, before it opens
// anything.
#pragma once

#include "platform/process_id.h"

namespace zarn::platform {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// True when `fd` is a terminal (a user watching, not a pipe or a file).
bool IsTerminal(int fd);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Ends the
// process (exit code 127) when it cannot, since nothing opened later is safe.
void OpenMissingStandardDescriptors();

}  // namespace zarn::platform
