// zarn-camera-service: offers every camera published on this machine as a
// PipeWire video source, so that GStreamer, ffmpeg (through pw-v4l2) and web
// browsers (through the desktop camera portal) can use it. One per user
// session; it plays the part the camera service plays on Windows.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/linux/instance_lock.h"
#include "platform/linux/standard_descriptors.h"
#include "platform/published_cameras.h"
#include "service/camera_service.h"

namespace {

// ZARN_VERSION must be defined as a string literal, since the three pieces are joined at compile
// time.
constexpr char kVersion[] = "zarn-camera-service " ZARN_VERSION "\n";

constexpr char kUsage[] =
    "Usage: zarn-camera-service [--help | --version]\n"
    "\n"
    "Offers every camera published by zarn-camera-host as a PipeWire video source\n"
    "(media.role Camera) in the user's PipeWire session, until SIGINT or SIGTERM.\n"
    "The session is found as PipeWire clients find it: $PIPEWIRE_RUNTIME_DIR or\n"
    "$XDG_RUNTIME_DIR, socket $PIPEWIRE_REMOTE or pipewire-0.\n"
    "\n"
    "One runs per user session: a second one started says which process serves\n"
    "the session and exits 0.\n"
    "\n"
    "Exit codes: 0 stopped by a signal or another one serves the session,\n"
    "1 no PipeWire session or it went away, or the folder of published cameras\n"
    "cannot be used, 2 bad command line.\n";

}  // namespace

// Options are answered before the folder or the lock is touched, so --help and --version work
// without a PipeWire session and beside a running service.
int main(int argc, char** argv) {
  // Comes first because POSIX gives a newly opened file the lowest free descriptor: were 2 closed
  // at start, a later file or socket could take it and receive the error messages.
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
  std::string error;
  const std::string folder = zarn::platform::PublishedCamerasFolder(&error);
  if (folder.empty()) {
    std::fprintf(stderr, "zarn-camera-service: %s\n", error.c_str());
    return 1;
  }
  // Declared before the service, so it is destroyed after it. Taking it before Start lets a second
  // process leave without offering any camera.
  zarn::platform::InstanceLock lock;
  int holder = 0;
  switch (lock.Acquire(folder, &holder, &error)) {
    case zarn::platform::InstanceLock::Outcome::kAcquired: break;
    case zarn::platform::InstanceLock::Outcome::kHeld:
      // holder starts at 0, so when Acquire supplies no pid the message goes out without one.
      if (holder > 0) {
        std::fprintf(stderr,
                     "zarn-camera-service: already running as pid %d; not starting another\n",
                     holder);
      } else {
        std::fputs("zarn-camera-service: already running; not starting another\n", stderr);
      }
      return 0;
    case zarn::platform::InstanceLock::Outcome::kFailed:
      std::fprintf(stderr, "zarn-camera-service: %s\n", error.c_str());
      return 1;
  }
  zarn::service::CameraService service;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "zarn-camera-service: %s\n", error.c_str());
    return 1;
  }
  // The result is the process's exit code, so Run has to keep to what kUsage promises: 0 after a
  // signal, 1 when the session goes away.
  return service.Run();
}
