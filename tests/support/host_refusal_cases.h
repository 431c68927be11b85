// What zarn-camera-host refuses, and how: the command lines that are no valid
// mode, a channel another host publishes on, and the packet headers that end
// its intake, with the exit code and the message each gives. One table for
// the POSIX and the Wine suites of the host, so the two platforms are held to
// the same cases. Messages are given without their line end, which each
// platform writes its own way.
#pragma once

#include <cstdint>

#include "protocol/channel_layout.h"
#include "protocol/frame_packet.h"

namespace zarn::testing {

// An invalid mode: exit 1 before a channel or a camera is made.
inline constexpr int kInvalidModeExitCode = 1;
inline constexpr char kInvalidModeMessage[] =
    "Invalid Tavlo camera mode. Width/height must be even and within "
    "320x240\xE2\x80\x93"
    "3840x2160; FPS must be 1\xE2\x80\x93"
    "60.";

// Another living host publishes on the channel: exit 4 without writing into
// it or publishing a camera (the message is HostRefusedLine).
inline constexpr int kChannelTakenExitCode = 4;

// One option on an otherwise default command line.
struct InvalidModeCase {
  const char* label;
  const char* option;
  const char* value;
};

inline constexpr InvalidModeCase kInvalidModeCases[] = {
    {"odd width", "--width", "1281"},
    {"width too large", "--width", "3842"},
    {"width too small", "--width", "318"},
    {"width as letters", "--width", "letters"},
    {"negative height", "--height", "-1080"},
    {"height too large", "--height", "2162"},
    {"height too small", "--height", "238"},
    {"fps 0", "--fps", "0"},
    {"fps 61", "--fps", "61"},
};

// A bad packet after a good one: the message, intake ends for good (a good
// packet after it is not taken), the camera stops in order and the host
// exits 0.
inline constexpr int kBadPacketExitCode = 0;
inline constexpr char kBadPacketMessage[] = "Invalid Tavlo frame packet.";

// A header the host refuses; what would follow it is never read.
struct BadPacketCase {
  const char* label;
  FramePacketHeader header;
};

inline constexpr BadPacketCase kBadPacketCases[] = {
    {"size one over the slot capacity", {kPacketMagic, kSlotCapacity + 1, 6}},
    {"size zero", {kPacketMagic, 0, 6}},
    {"wrong magic (its bytes reversed)", {0x4D52465A, 100, 6}},
};

}  // namespace zarn::testing
