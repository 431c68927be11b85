// This process's id, as the system names it: in published records, in /proc,
// in a claim's holder. A process forked from this one (POSIX) has its own.
#pragma once

namespace zarn::platform {

int CurrentProcessId();

}  // namespace zarn::platform
