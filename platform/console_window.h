// The console window a program was started in, when it is its own: started
// from the Start menu or by a double-click, a console program gets a window
// that closes the moment it ends, taking any last message with it.
#pragma once

namespace zarn::platform {

// True when this process is the only one in its console window (Windows), so
// that the window goes when it ends; false in a shell's terminal or console,
// with no console, and always on POSIX systems.
bool ConsoleWindowIsOwn();

// Says "Press Enter to close this window." and waits for a line on standard
// input (or its end).
void WaitBeforeWindowCloses();

}  // namespace zarn::platform
