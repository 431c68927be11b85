// zarn-channel-service: makes the block the camera service sees for a
// standard user's host, that user's alone (platform/windows/channel_broker.h).
// Installed and started by the Windows installer as the service
// "ZarnChannel", running as LOCAL SERVICE. For tests: "--name NAME" serves
// another block than the channel, "--console yes" runs it in the console
// without asking the service control manager first.
#include <cwchar>

#include "platform/windows/channel_broker.h"
#include "protocol/channel_layout.h"

int wmain(int argc, wchar_t** argv) {
  const wchar_t* name = zarn::kChannelName;
  bool console = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--name") == 0) name = argv[i + 1];
    if (std::wcscmp(argv[i], L"--console") == 0) console = std::wcscmp(argv[i + 1], L"yes") == 0;
  }
  return zarn::platform::RunChannelService(name, zarn::kChannelSize, console);
}
