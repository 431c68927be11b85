// zarn-camera-service: offers every camera published on this machine as a
// PipeWire video source, so that GStreamer, ffmpeg (through pw-v4l2) and web
// browsers (through the desktop camera portal) can use it. One per user
// session; it plays the part the camera service plays on Windows.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/posix/standard_descriptors.h"
#include "service/camera_service.h"

namespace {

constexpr char kVersion[] = "zarn-camera-service 1.0\n";

constexpr char kUsage[] =
    "Usage: zarn-camera-service [--help | --version]\n"
    "\n"
    "Offers every camera published by zarn-camera-host as a PipeWire video source\n"
    "(media.role Camera) in the user's PipeWire session, until SIGINT or SIGTERM.\n"
    "The session is found as PipeWire clients find it: $PIPEWIRE_RUNTIME_DIR or\n"
    "$XDG_RUNTIME_DIR, socket $PIPEWIRE_REMOTE or pipewire-0.\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 no PipeWire session or it went away,\n"
    "2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  zarn::platform::OpenMissingStandardDescriptors();
  if (argc > 1) {
    const std::string_view option = argv[1];
    if (argc == 2 && (option == "--help" || option == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && option == "--version") {
      std::fputs(kVersion, stdout);
      return 0;
    }
    std::fprintf(stderr, "zarn-camera-service: unknown option \"%s\"\n\n%s", argv[1], kUsage);
    return 2;
  }
  zarn::service::CameraService service;
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "zarn-camera-service: %s\n", error.c_str());
    return 1;
  }
  return service.Run();
}
