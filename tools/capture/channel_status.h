// zarn-capture --status: what the frame channel says right now, read without
// creating the block or writing a byte of it.
//
// "Client consuming" means the delivered count advanced while we watched for
// two frame periods of the channel's mode: the stream adds to it for every
// frame a client takes. The attached flag cannot tell: the host sets it too,
// at start and with every frame it publishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel.h"
#include "platform/posix/published_cameras.h"

namespace zarn::tools {

struct ChannelStatus {
  bool initialised = false;  // the header has its magic
  ChannelMode mode{};        // effective: defaults stand in for unset fields
  bool producer_active = false;
  std::uint32_t write_count = 0;
  std::uint64_t delivered_count = 0;  // at the end of the observation
  std::uint64_t delivered_while_watching = 0;
  std::chrono::milliseconds watched{0};
  std::vector<platform::PublishedCamera> cameras;  // published now, all on this channel
};

// How long the status watches the delivered count: two frame periods at
// `fps`, rounded up to whole milliseconds.
std::chrono::milliseconds ObservationWindow(std::uint32_t fps);

// Opens the existing block `name` (never creating it), reads the header,
// watches the delivered count for the observation window and lets go of the
// block; lists the published cameras (removing records of dead owners).
// Nothing when there is no block of that name.
std::optional<ChannelStatus> ReadChannelStatus(const wchar_t* name);

// The status as the lines --status prints (with a line naming the cameras
// when several share the channel), or the one line saying there is none.
std::string FormatChannelStatus(const std::optional<ChannelStatus>& status, const wchar_t* name);

// Removes the block `name` when nobody holds it any more (its holders were
// killed), as the next host would; a block in use is left alone.
void RemoveAbandonedChannel(const wchar_t* name = kChannelName);

// Reads and prints the status of the block `name` to `out`. False when there
// is no such block.
bool PrintChannelStatus(std::FILE* out, const wchar_t* name = kChannelName);

}  // namespace zarn::tools
