// Parsing and checking zarn-feed's arguments.
#include "tools/feed/feed_options.h"

#include <charconv>
#include <string_view>

namespace zarn::tools {
namespace {

// Accepts only text that is a decimal number from its first character to its last: std::from_chars
// skips no blanks and takes no plus sign, and `rest == end` refuses leftovers. For "30x" it stores
// 30, stops at the x and returns false, so *value may have changed even on failure. A number too
// large for T comes back as an error code.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const auto [rest, code] = std::from_chars(text.data(), end, *value);
  return code == std::errc() && rest == end && !text.empty();
}

// For the error messages only; it does not decide what is accepted. ParseFeedOptions matches "y4m"
// itself and asks producer::ParsePixelFormat about any other name, so a new format has to be added
// here by hand.
constexpr char kFormats[] =
    "rgb24, bgr24, rgba, bgra, gray, i420, nv12, yuyv, uyvy, i422, i444, y800, y4m";

}  // namespace

// Fixed text, also appended to the unknown-option error. Its limits and format names are repeated
// in the checks and messages below and have to be changed together with them.
const char kFeedUsage[] =
    "Usage: zarn-feed [options] | zarn-camera-host [options]\n"
    "       zarn-feed --publish [options]\n"
    "Writes frame packets for zarn-camera-host to standard output, each one NV12\n"
    "frame of width x height x 3/2 bytes: give both programs the same size. With\n"
    "--publish it publishes the camera itself, through the producer library.\n"
    "\n"
    "  (no --input)      an animated test card (the default)\n"
    "  --input PATH|-    raw frames or a Y4M stream from a file or standard input\n"
    "  --format F        rgb24, bgr24, rgba, bgra, gray, i420, nv12, yuyv, uyvy,\n"
    "                    i422, i444, y800 or y4m\n"
    "  --width W         frame width (default 1920, as the host's; Y4M: its own)\n"
    "  --height H        frame height (default 1080, as the host's; Y4M: its own)\n"
    "  --fps N           frames per second, 1 to 60 (default 30, or the Y4M rate)\n"
    "  --publish         publish the camera from this program until it ends, with\n"
    "                    no host and no pipe\n"
    "  --name NAME       the published camera's name (default \"Tavlo Virtual\n"
    "                    Camera\"); with a host, give it to zarn-camera-host\n"
    "  --fast            write as fast as the reader takes them\n"
    "  --frames N        stop after N frames (default: never for the test card, at\n"
    "                    the end of the input otherwise)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Examples:\n"
    "  zarn-feed | zarn-camera-host\n"
    "  zarn-feed --publish --width 1280 --height 720 --name \"Test card\"\n"
    "  ffmpeg -i clip.mp4 -vf scale=1920:1080 -f yuv4mpegpipe -pix_fmt yuv420p - |\n"
    "    zarn-feed --input - --format y4m | zarn-camera-host\n";

// Reads the arguments in one pass, then checks what depends on several options, so their order
// does not matter there. `arguments` must not include the program's name, since parsing starts at
// index 0. When an option is repeated, the last value wins.
std::optional<FeedOptions> ParseFeedOptions(std::span<const char* const> arguments,
                                            std::string* error) {
  FeedOptions options;
  bool input_given = false;
  std::optional<std::string_view> format;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    // Returns at once, before the checks after the loop: "--width 7 --help" still gives the help.
    // A bad argument further left fails first.
    if (option == "--help" || option == "-h") {
      options.help = true;
      return options;
    }
    if (option == "--version") {
      options.version = true;
      return options;
    }
    if (option == "--fast") {
      options.fast = true;
      continue;
    }
    if (option == "--publish") {
      options.publish = true;
      continue;
    }
    // Every option that takes a value must be named here, because the chain below treats whatever
    // it does not recognise as --frames.
    if (option != "--input" && option != "--format" && option != "--width" &&
        option != "--height" && option != "--fps" && option != "--frames" && option != "--name") {
      *error = "unknown option '" + std::string(option) + "'\n\n" + kFeedUsage;
      return std::nullopt;
    }
    if (i + 1 == arguments.size()) {
      *error = std::string(option) + " needs a value";
      return std::nullopt;
    }
    // Steps past the value so that the loop does not read it as an option. It is taken whatever it
    // looks like: "--input --fast" names an input called "--fast".
    const std::string_view value = arguments[++i];
    bool good = true;
    if (option == "--input") {
      options.input = value;
      input_given = true;
      good = !value.empty();
    } else if (option == "--format") {
      format = value;
    } else if (option == "--name") {
      options.name = value;
      good = !value.empty();
    } else if (option == "--width") {
      good = ParseNumber(value, &options.mode.width);
      // Set by either dimension alone; the other then keeps its default, and the pair is checked
      // after the loop.
      options.size_given = true;
    } else if (option == "--height") {
      good = ParseNumber(value, &options.mode.height);
      options.size_given = true;
    } else if (option == "--fps") {
      good = ParseNumber(value, &options.mode.fps) && IsSupportedFrameRate(options.mode.fps);
      options.fps_given = true;
    } else {
      std::uint64_t frames = 0;
      good = ParseNumber(value, &frames) && frames > 0;
      options.frames = frames;
    }
    if (!good) {
      *error = "bad value '" + std::string(value) + "' for " + std::string(option);
      if (option == "--fps") *error += ": frames per second must be 1 to 60";
      if (option == "--frames") *error += ": a whole number above 0";
      return std::nullopt;
    }
  }

  // Waits until the loop is over, so that --name may come before --publish.
  if (options.name && !options.publish) {
    *error =
        "--name names the camera zarn-feed publishes with --publish; through a pipe, give it "
        "to zarn-camera-host";
    return std::nullopt;
  }
  if (format) {
    if (*format == "y4m") {
      options.source = FeedSource::kY4m;
    } else if (const auto raw = producer::ParsePixelFormat(*format)) {
      options.source = FeedSource::kRaw;
      options.raw_format = *raw;
    } else {
      *error = "unknown format '" + std::string(*format) + "': one of " + kFormats;
      return std::nullopt;
    }
  } else if (input_given) {
    *error = std::string("--input needs --format (") + kFormats + ")";
    return std::nullopt;
  }
  // A Y4M stream brings its size; one given as well is checked against it later.
  if ((options.source != FeedSource::kY4m || options.size_given) &&
      !IsSupportedFrameSize(options.mode.width, options.mode.height)) {
    *error = "bad size " + std::to_string(options.mode.width) + "x" +
             std::to_string(options.mode.height) +
             ": width and height must be even and within 320x240 to 3840x2160";
    return std::nullopt;
  }
  // A Y4M source without --width or --height gets here with its size unchecked, as the mode still
  // holds only defaults.
  return options;
}

}  // namespace zarn::tools
