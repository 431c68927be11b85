// The process entry point on POSIX systems: the program's wmain receives its
// arguments as wide text, decoded from UTF-8, as it would on Windows, and
// finds its standard descriptors open. A write to a pipe whose reader has gone
// fails with EPIPE, as on Windows, instead of ending the process.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/linux/standard_descriptors.h"
#include "platform/wide_text.h"

int wmain(int argc, wchar_t** argv);

int main(int argc, char** argv) {
  zarn::platform::OpenMissingStandardDescriptors();
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::wstring> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(zarn::platform::Utf8ToWide(argv[i]));
  std::vector<wchar_t*> pointers;
  for (std::wstring& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return wmain(argc, pointers.data());
}
