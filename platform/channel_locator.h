// Where a process finds the frame channel's block, by what it opens it for.
//
// The camera service must see the block the producer writes. On POSIX it runs
// in the user's session and sees the block under its own name: there is one
// place. On Windows its processes run in session 0, where the user's
// "Local\<name>" is out of sight: it sees only "Global\<name>", which a
// standard user's process may not create itself (the channel service makes it
// for them, platform/windows/channel_broker.h). So there a process looks in
// the global namespace first and in the session's after.
//
// The choice is made here alone; the channel opens, maps and claims the
// places it is given, in order, and takes the first it can use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

namespace zarn::platform {

// What a process opens the channel for.
enum class ChannelUse {
  // The camera library: the block the camera service sees when there is one,
  // else the session's, made if there is none.
  kCamera,
  // A tool that only looks: an existing block, wherever it is found first.
  kObserver,
  // The producer (a host, or a camera published in process): the block the
  // camera service sees, made (or asked for) if there is none; only when it
  // cannot have that one, the session's.
  kProducer,
  // A producer whose block the camera service does not see, looking for the
  // one it does: an existing block only, and nowhere else.
  kProducerMoving,
};

// One place to look, with what the channel may do there.
struct ChannelPlace {
  // The block's name there; its one writer claims it under this name too.
  std::wstring block;
  // Whether the camera service sees a block here.
  bool reaches_service = false;
  // Whether the block may be made here when there is none.
  bool create = false;
  // A block found here that cannot be mapped (too small, say) still ends the
  // search: the producer keeps the block the camera would read.
  bool keep_unmapped = false;

  friend bool operator==(const ChannelPlace&, const ChannelPlace&) = default;
};

// The places to try for the channel `name` (a session name: "Local\<name>" on
// Windows), best first. Empty when `use` has nowhere to look.
std::vector<ChannelPlace> LocateChannel(ChannelUse use, const wchar_t* name);

// Opens the block at `place` (one LocateChannel gave for `name`), making it
// when the place allows: an existing block first, so that a block another
// opener made is shared, never replaced. Null when there is none to be had.
SharedMemoryHandle OpenChannelPlace(const ChannelPlace& place, const wchar_t* name,
                                    std::uint32_t size);

}  // namespace zarn::platform
