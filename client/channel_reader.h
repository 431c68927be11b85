// A look at the frame channel's header from outside the camera: the block is
// opened only if it exists and never created, initialised or written, so that
// looking at it changes nothing. zarn-capture --status reports what it reads;
// the camera service times its requests to the host's published frames by it.
#pragma once

#include "channel/channel.h"
#include "platform/shared_memory.h"

namespace zarn::client {

class ChannelReader {
 public:
  // Opens the existing block `name`; header() is null when there is none.
  explicit ChannelReader(const wchar_t* name = kChannelName);
  ChannelReader(const ChannelReader&) = delete;
  ChannelReader& operator=(const ChannelReader&) = delete;
  ~ChannelReader();

  // The block's header, to read through LoadShared; null when not open.
  const ChannelHeader* header() const { return static_cast<const ChannelHeader*>(view_); }

 private:
  platform::SharedMemoryHandle handle_;
  void* view_;
};

}  // namespace zarn::client
