// zarn-capture: the Linux camera client. Lists the published cameras and shows
// the frame channel's status; capturing from a camera is added on top of
// these, in the place marked below.
#include <cstdio>
#include <string_view>

#include "tools/capture/camera_list.h"
#include "tools/capture/channel_status.h"

namespace {

constexpr char kUsage[] =
    "Usage: zarn-capture --list | --status\n"
    "  --list    the cameras published now: name, source id, owning process\n"
    "  --status  the frame channel: mode, producer, frames written and delivered,\n"
    "            whether a client is consuming right now\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view command = argv[1];
    if (command == "--list") {
      zarn::tools::PrintCameraList(stdout);
      return 0;
    }
    if (command == "--status") {
      // No channel is a state to report, not a failure of the command.
      zarn::tools::PrintChannelStatus(stdout);
      return 0;
    }
    if (command == "--help" || command == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Capture options (camera, --frames, output files) are parsed here once the
  // client opens cameras.
  std::fputs(kUsage, stderr);
  return 2;
}
