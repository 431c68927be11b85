// zarn-capture --status: what the frame channel says right now, read without
// creating the block or writing a byte of it, with the cameras published on
// it and the processes that have it mapped.
//
// Only real deliveries leave a count in the channel: a client that gets black
// frames (the host sends none) adds nothing to it. So whether a client is
// attached is read from the system (which processes besides the hosts map the
// block), and whether it is pulling from the delivered count moving while we
// watch. The attached flag cannot tell: the host sets it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "platform/published_cameras.h"

namespace zarn::tools {

// A process other than a camera's host that has the block mapped.
struct ChannelClient {
  int pid = 0;
  std::string command;  // the process's name, as ps shows it
};

struct ChannelStatus {
  bool initialised = false;  // the header has its magic
  VideoMode mode{};          // effective: defaults stand in for unset fields
  bool producer_active = false;
  std::uint32_t write_count = 0;
  std::uint32_t newest_payload_size = 0;  // of the newest frame written; 0: none
  std::uint64_t delivered_count = 0;      // at the end of the observation
  std::uint64_t delivered_while_watching = 0;
  std::uint32_t written_while_watching = 0;
  double measured_fps = 0;  // from the frames written while watching; 0: fewer than two
  std::optional<std::chrono::milliseconds> newest_frame_age;  // none: no frame while watching
  std::chrono::milliseconds watched{0};
  std::vector<platform::PublishedCamera> cameras;  // published now, all on this channel
  std::vector<ChannelClient> clients;
};

// How long the status watches the counts: two frame periods at `fps`, rounded
// up to whole milliseconds, and at least half a second, enough frames to
// measure the producer's rate.
std::chrono::milliseconds ObservationWindow(std::uint32_t fps);

// The payload size of the newest frame written into the block, 0 when none.
std::uint32_t NewestPayloadSize(const ChannelHeader* header, const FrameSlot* slots);

// The mode and the newest payload's size, read once from the existing block
// `name` (never creating it, writing nothing); nothing when there is none.
// What zarn-capture reads of the channel while it captures, and only to say
// that the producer's frames do not fit the host's mode: the camera's
// samples cannot tell a short frame from a whole one.
struct NewestFrame {
  VideoMode mode{};
  std::uint32_t payload_size = 0;  // 0: none written
};
std::optional<NewestFrame> ReadNewestFrame(const wchar_t* name = kChannelName);

// Opens the existing block `name` (never creating it), reads the header,
// watches the write and delivered counts for the observation window and lets
// go of the block; lists the published cameras (removing records of dead
// owners) and the processes besides their hosts (and this one) that map the
// block. Nothing when there is no block of that name.
std::optional<ChannelStatus> ReadChannelStatus(const wchar_t* name);

// The status as the lines --status prints (with a line saying so when several
// cameras share the channel), or the one line saying there is no channel. The
// block is named as the system knows it.
std::string FormatChannelStatus(const std::optional<ChannelStatus>& status, const wchar_t* name);

// Removes the block `name` when nobody holds it any more (its holders were
// killed), as the next host would; a block in use is left alone.
void RemoveAbandonedChannel(const wchar_t* name = kChannelName);

// Reads and prints the status of the block `name` to `out`. False when there
// is no such block.
bool PrintChannelStatus(std::FILE* out, const wchar_t* name = kChannelName);

}  // namespace zarn::tools
