#include "host/usage.h"

#include <cstdio>
#include <string_view>

#include "protocol/camera_identity.h"
#include "protocol/channel_layout.h"
#include "protocol/video_mode.h"

namespace zarn {

HostRequest ReadHostRequest(int argc, const wchar_t* const* argv) {
  HostRequest request = HostRequest::kPublish;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    if (argument == L"--help" || argument == L"-h") return HostRequest::kHelp;
    if (argument == L"--version") request = HostRequest::kVersion;
  }
  return request;
}

std::string HostUsage() {
  constexpr char kFormat[] =
      "Usage: zarn-camera-host [--width W] [--height H] [--fps N] [--name TEXT]\n"
      "       zarn-camera-host --help | --version\n"
      "Publishes a virtual camera and copies the NV12 frames that arrive as packets on\n"
      "standard input into it. When the input ends (or brings a bad packet) the camera\n"
      "is removed and the host exits.\n"
      "\n"
      "  --width W     frame width, even, %u to %u (default %u)\n"
      "  --height H    frame height, even, %u to %u (default %u)\n"
      "  --fps N       frames per second, %u to %u (default %u)\n"
      "  --name TEXT   the camera's name (default \"%s\")\n"
      "  --help, -h    this text\n"
      "  --version     the version\n"
      "\n"
      "Packets: a 16-byte header (\"MRFZ\", the payload size as u32, 1 to %u, and a\n"
      "u64 timestamp, little-endian), then one NV12 frame: width x height x 3/2 bytes.\n"
      "\n"
      "Exit codes: 0 the input ended and the camera was removed (also after a bad\n"
      "packet), 1 invalid mode or Media Foundation failed to start, 2 the virtual camera\n"
      "could not be created, 3 it could not be started, 4 another host publishes on the\n"
      "channel.\n"
      "\n"
      "Examples:\n"
      "  zarn-feed | zarn-camera-host\n"
      "  zarn-feed --width 1280 --height 720 | zarn-camera-host --width 1280 --height 720\n";
  char text[sizeof(kFormat) + 256];
  const int length =
      std::snprintf(text, sizeof(text), kFormat, kMinWidth, kMaxWidth, kDefaultVideoMode.width,
                    kMinHeight, kMaxHeight, kDefaultVideoMode.height, kMinFps, kMaxFps,
                    kDefaultVideoMode.fps, kDefaultCameraNameUtf8, kSlotCapacity);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string HostVersion() { return std::string("zarn-camera-host ") + ZARN_VERSION + "\n"; }

const wchar_t kTerminalInputNotice[] =
    L"Standard input is a terminal: the host reads binary frame packets there, not typed text. "
    L"Feed it from a program, such as zarn-feed | zarn-camera-host (zarn-camera-host --help "
    L"says more); Ctrl-C ends it.\n";

}  // namespace zarn
