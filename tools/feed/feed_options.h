// zarn-feed's command line: what it feeds, at which size and rate, for how
// long, and where to: packets for a host on standard output, or a camera it
// publishes itself. Parsing is separate from the program so that every refusal can be
// tested without starting a process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "producer/frame_converter.h"
#include "protocol/video_mode.h"

namespace zarn::tools {

enum class FeedSource { kTestCard, kRaw, kY4m };

struct FeedOptions {
  FeedSource source = FeedSource::kTestCard;
  producer::PixelFormat raw_format = producer::PixelFormat::kNv12;  // for kRaw
  std::string input = "-";             // a path, or "-" for standard input
  VideoMode mode = kDefaultVideoMode;  // the host's default, so that both agree
  bool size_given = false;
  bool fps_given = false;
  bool publish = false;                 // publish the camera here, not packets on stdout
  std::optional<std::string> name;      // the published camera's name (UTF-8), for publish
  bool fast = false;                    // no pacing
  std::optional<std::uint64_t> frames;  // nothing: unlimited, or until the input ends
  bool help = false;
  bool version = false;
};

// The usage text --help prints.
extern const char kFeedUsage[];

// Parses the arguments after the program name. Nothing, with a one-line
// reason in *error, for an unknown option, a missing or malformed value, a bad
// size, rate or format.
std::optional<FeedOptions> ParseFeedOptions(std::span<const char* const> arguments,
                                            std::string* error);

}  // namespace zarn::tools
