// zarn-capture: the Linux camera client. It plays the part the camera service
// plays on Windows: opens a published camera through the registry, loads its
// library, starts its media source and pulls samples as any client does (a
// request, then the camera's MEMediaSample when it has the next frame),
// writing them as a Y4M clip, PNG images or a snapshot. It also lists the
// cameras and shows the frame channel's status.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "client/camera_client.h"
#include "client/printable_text.h"
#include "platform/linux/standard_descriptors.h"
#include "platform/wide_text.h"
#include "tools/capture/camera_list.h"
#include "tools/capture/channel_status.h"
#include "tools/capture/nv12_frame.h"
#include "tools/capture/png_writer.h"
#include "tools/capture/y4m_writer.h"
#include "tools/common/frame_stamp.h"

namespace {

constexpr char kUsage[] =
    "Usage: zarn-capture [--camera NAME] [--frames N] [--y4m FILE|-] [--png DIR]\n"
    "                    [--snapshot FILE] [--back-to-back | --fast] [--verbose]\n"
    "       zarn-capture --list | --status [--watch] | --help | --version\n"
    "\n"
    "  --camera NAME        the camera to open (default: the only one published)\n"
    "  --frames N           how many frames to capture (default 90; 0: until Ctrl-C)\n"
    "  --until-interrupted  capture until Ctrl-C, as --frames 0\n"
    "  --y4m FILE|-         write the frames as a Y4M clip (- for standard output)\n"
    "  --png DIR            write every frame as DIR/frame-NNNNNN.png\n"
    "  --snapshot FILE      write the last frame as a PNG image\n"
    "  --back-to-back       request at the frame rate on a clock of its own; each request\n"
    "                       still waits for the camera's next frame: for measuring\n"
    "  --fast               request the next frame as soon as one is in: how fast they come\n"
    "  --verbose            one line per frame on standard error\n"
    "  --list               the cameras published now\n"
    "  --status             the camera, its frame channel, producer and client\n"
    "  --watch              with --status: again every second until Ctrl-C\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Examples:\n"
    "  zarn-capture --frames 90 --y4m clip.y4m --snapshot last.png\n"
    "  zarn-capture --until-interrupted --y4m - | ffplay -\n"
    "  zarn-capture --status --watch\n"
    "\n"
    "Each request waits for the camera's next frame, or black at the frame rate while\n"
    "no host publishes, as with the camera service; the summary counts real and black\n"
    "frames.\n";

constexpr char kVersion[] = "zarn-capture " ZARN_VERSION "\n";

// Set by Ctrl-C (or SIGTERM) while capturing: the capture ends after the frame
// in hand, with its files complete and its summary.
volatile std::sig_atomic_t interrupted = 0;

void Interrupt(int) { interrupted = 1; }

// When the next sample is requested; the camera answers each when it has a frame.
enum class Pacing {
  kCamera,      // as the camera service: when the previous sample is in
  kBackToBack,  // at the frame rate on our own clock
  kFast,        // as kCamera, and the summary says how fast samples came
};

struct Options {
  std::string camera;
  unsigned long frames = 90;  // 0: until interrupted
  std::string y4m;
  std::string png_folder;
  std::string snapshot;
  Pacing pacing = Pacing::kCamera;
  bool verbose = false;
};

std::optional<Options> Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (option == "--fast" || option == "--back-to-back") {
      const Pacing pacing = option == "--fast" ? Pacing::kFast : Pacing::kBackToBack;
      if (options.pacing != Pacing::kCamera && options.pacing != pacing) {
        std::fprintf(stderr, "zarn-capture: --back-to-back and --fast are alternatives\n");
        return std::nullopt;
      }
      options.pacing = pacing;
    } else if (option == "--until-interrupted") {
      options.frames = 0;
    } else if (option == "--verbose") {
      options.verbose = true;
    } else if (option == "--camera" || option == "--y4m" || option == "--png" ||
               option == "--snapshot" || option == "--frames") {
      const char* text = value();
      if (text == nullptr) {
        std::fprintf(stderr, "zarn-capture: %s needs a value\n", argv[i]);
        return std::nullopt;
      }
      if (option == "--camera") options.camera = text;
      if (option == "--y4m") options.y4m = text;
      if (option == "--png") options.png_folder = text;
      if (option == "--snapshot") options.snapshot = text;
      if (option == "--frames") {
        char* end = nullptr;
        errno = 0;
        options.frames = std::strtoul(text, &end, 10);
        if (end == text || *end != '\0' || text[0] == '-' || errno == ERANGE) {
          std::fprintf(stderr,
                       "zarn-capture: --frames takes a whole number (0: until Ctrl-C), not "
                       "\"%s\"\n",
                       text);
          return std::nullopt;
        }
      }
    } else {
      std::fprintf(stderr, "zarn-capture: unknown option \"%s\"\n\n%s", argv[i], kUsage);
      return std::nullopt;
    }
  }
  return options;
}

// Says once that the newest frame the host got is not one frame of its mode
// (zarn-feed and zarn-camera-host given different sizes, say): the camera
// then shows a garbled picture. True when it said so.
bool WarnOfSizeMismatch() {
  const std::optional<zarn::tools::NewestFrame> newest = zarn::tools::ReadNewestFrame();
  if (!newest || newest->payload_size == 0 ||
      newest->payload_size == zarn::FrameSize(newest->mode)) {
    return false;
  }
  std::fprintf(stderr,
               "zarn-capture: frames of %u bytes for a %ux%u mode: the producer and the host "
               "disagree on the size\n",
               newest->payload_size, newest->mode.width, newest->mode.height);
  return true;
}

// A file for the Y4M clip: standard output for "-"; closed when done.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdout) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int Capture(const Options& options) {
  zarn::client::CameraClient client;
  std::string error;
  if (!client.Open(zarn::platform::Utf8ToWide(options.camera), &error) || !client.Start(&error)) {
    std::fprintf(stderr, "zarn-capture: %s\n", error.c_str());
    return 1;
  }
  const std::string name = zarn::client::PrintableText(client.name());
  const bool writes =
      !options.y4m.empty() || !options.png_folder.empty() || !options.snapshot.empty();
  if (writes && !zarn::tools::WritableNv12Size(client.mode().width, client.mode().height)) {
    std::fprintf(stderr,
                 "zarn-capture: \"%s\" runs at %ux%u; frames of an odd size cannot be written\n",
                 name.c_str(), client.mode().width, client.mode().height);
    return 1;
  }

  File y4m_file;
  std::optional<zarn::tools::Y4mWriter> y4m;
  if (!options.y4m.empty()) {
    y4m_file.reset(options.y4m == "-" ? stdout : std::fopen(options.y4m.c_str(), "wb"));
    if (!y4m_file) {
      std::fprintf(stderr, "zarn-capture: cannot write %s\n", options.y4m.c_str());
      return 1;
    }
    y4m.emplace(y4m_file.get(), client.mode().width, client.mode().height, client.mode().fps);
    y4m->WriteHeader();
  }
  if (!options.png_folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(options.png_folder, ignored);
  }

  bool size_warned = false;
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);

  const bool progress =
      zarn::platform::IsTerminal(zarn::platform::kStandardError) && !options.verbose;
  const auto period = std::chrono::nanoseconds(1000000000LL / client.mode().fps);
  const auto start = std::chrono::steady_clock::now();
  unsigned long real = 0, black = 0, skipped = 0, captured = 0;
  zarn::client::CapturedFrame frame;
  for (unsigned long index = 0; !interrupted && (options.frames == 0 || index < options.frames);
       ++index) {
    if (options.pacing == Pacing::kBackToBack) {
      // Absolute deadlines: a late frame does not push the later ones back.
      std::this_thread::sleep_until(start + period * index);
    }
    if (!client.NextFrame(&frame, &error)) {
      std::fprintf(stderr, "%szarn-capture: %s\n", progress ? "\n" : "", error.c_str());
      return 1;
    }
    ++captured;
    const bool is_black = zarn::client::IsBlackFrame(frame.nv12, frame.width, frame.height);
    ++(is_black ? black : real);
    if (!is_black && !size_warned) size_warned = WarnOfSizeMismatch();
    if (options.verbose) {
      const auto stamp =
          zarn::tools::WholeNv12Frame(frame.nv12, frame.width, frame.height)
              ? zarn::tools::DecodeFrameStamp(frame.nv12.data(), frame.width, frame.height)
              : std::nullopt;
      std::fprintf(stderr, "frame %lu time %lld duration %lld size %ux%u black %d stamp %s\n",
                   index, static_cast<long long>(frame.time),
                   static_cast<long long>(frame.duration), frame.width, frame.height,
                   is_black ? 1 : 0, stamp ? std::to_string(*stamp).c_str() : "-");
    }
    // A Y4M clip has one size: frames of another (the host restarted in a new
    // mode) are left out of it.
    if (y4m) {
      if (frame.width == client.mode().width && frame.height == client.mode().height &&
          zarn::tools::WholeNv12Frame(frame.nv12, frame.width, frame.height)) {
        if (!y4m->WriteFrame(frame.nv12)) {
          std::fprintf(stderr, "zarn-capture: writing %s failed\n", options.y4m.c_str());
          return 1;
        }
      } else {
        ++skipped;
      }
    }
    if (!options.png_folder.empty()) {
      char file[32];
      std::snprintf(file, sizeof(file), "frame-%06lu.png", index + 1);
      if (!zarn::tools::WritePng(options.png_folder + "/" + file, frame.nv12, frame.width,
                                 frame.height, &error)) {
        std::fprintf(stderr, "zarn-capture: %s\n", error.c_str());
        return 1;
      }
    }
    if (progress) {
      const std::string of = options.frames == 0 ? "" : "/" + std::to_string(options.frames);
      std::fprintf(stderr, "\rCapturing from \"%s\": %lu%s frames (%lu real, %lu black)",
                   name.c_str(), index + 1, of.c_str(), real, black);
    }
  }
  if (progress) std::fputc('\n', stderr);
  if (captured > 0 && !options.snapshot.empty() &&
      !zarn::tools::WritePng(options.snapshot, frame.nv12, frame.width, frame.height, &error)) {
    std::fprintf(stderr, "zarn-capture: %s\n", error.c_str());
    return 1;
  }
  client.Close();
  // The size the frames last had: the camera may have changed mode meanwhile.
  const std::uint32_t width = captured > 0 ? frame.width : client.mode().width;
  const std::uint32_t height = captured > 0 ? frame.height : client.mode().height;
  const std::string mode = zarn::Describe({width, height, client.mode().fps});
  std::fprintf(stderr, "Captured %lu frames from \"%s\" (%s): %lu real, %lu black.\n", captured,
               name.c_str(), mode.c_str(), real, black);
  if (width != client.mode().width || height != client.mode().height) {
    std::fprintf(stderr, "The camera changed its mode from %ux%u during the capture.\n",
                 client.mode().width, client.mode().height);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (options.pacing == Pacing::kFast && captured > 1 && took.count() > 0) {
    std::fprintf(stderr, "Samples came at %.1f a second.\n",
                 static_cast<double>(captured) / took.count());
  }
  if (skipped > 0) {
    std::fprintf(stderr, "%lu frames of another size were left out of %s.\n", skipped,
                 options.y4m.c_str());
  }
  return 0;
}

// --status --watch: the status once a second, on a cleared terminal or one
// after the other into a file or pipe, until Ctrl-C.
int WatchStatus() {
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);
  const bool terminal = zarn::platform::IsTerminal(zarn::platform::kStandardOutput);
  const auto start = std::chrono::steady_clock::now();
  for (int second = 1; !interrupted; ++second) {
    const auto status = zarn::tools::ReadChannelStatus(zarn::kChannelName);
    std::fputs(terminal ? "\033[H\033[2J" : "\n", stdout);
    std::fputs(zarn::tools::FormatChannelStatus(status, zarn::kChannelName).c_str(), stdout);
    std::fflush(stdout);
    // Short sleeps, so that Ctrl-C ends the watch at once.
    while (!interrupted &&
           std::chrono::steady_clock::now() < start + std::chrono::seconds(second)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return 0;
}

// What was printed to standard output must have got there.
int Printed() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "zarn-capture: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  zarn::platform::OpenMissingStandardDescriptors();
  // A reader that closes the pipe shows up as a failed write, reported.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 3) {
    const std::string_view first = argv[1], second = argv[2];
    if ((first == "--status" && second == "--watch") ||
        (first == "--watch" && second == "--status")) {
      return WatchStatus();
    }
  }
  if (argc == 2) {
    const std::string_view command = argv[1];
    if (command == "--list") {
      // Listing removes what killed hosts left: their records and the block.
      zarn::tools::RemoveAbandonedChannel();
      zarn::tools::PrintCameraList(stdout);
      return Printed();
    }
    if (command == "--status") {
      // No channel is a state to report, not a failure of the command.
      zarn::tools::PrintChannelStatus(stdout);
      return Printed();
    }
    if (command == "--help" || command == "-h") {
      std::fputs(kUsage, stdout);
      return Printed();
    }
    if (command == "--version") {
      std::fputs(kVersion, stdout);
      return Printed();
    }
  }
  const std::optional<Options> options = Parse(argc, argv);
  if (!options) return 2;
  return Capture(*options);
}
