// What the host says about itself when asked: its usage and its version.
// Asking (--help or -h anywhere on the command line, or --version) is answered
// before anything else happens, and nothing is published.
#pragma once

#include <string>

namespace zarn {

enum class HostRequest { kPublish, kHelp, kVersion };

// What the command line asks for. Help wins over the version, both over
// publishing; every other argument keeps its meaning (ParseCommandLine).
HostRequest ReadHostRequest(int argc, const wchar_t* const* argv);

// The usage text: the options with their defaults and limits, the packet
// format and the exit codes.
std::string HostUsage();

// "zarn-camera-host <version>\n".
std::string HostVersion();

// Said once on standard error when standard input is a terminal: what the
// host reads there and how to feed it.
extern const wchar_t kTerminalInputNotice[];

}  // namespace zarn
