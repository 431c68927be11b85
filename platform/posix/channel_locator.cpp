// The channel's one place on POSIX: the camera service runs in the user's
// session and opens the block under its own name, so every process uses that
// block, and a producer there already reaches the service.
#include "platform/channel_locator.h"

namespace zarn::platform {

std::vector<ChannelPlace> LocateChannel(ChannelUse use, const wchar_t* name) {
  if (use == ChannelUse::kProducerMoving) return {};
  const bool create = use == ChannelUse::kCamera || use == ChannelUse::kProducer;
  return {{name, /*reaches_service=*/true, create, /*keep_unmapped=*/true}};
}

SharedMemoryHandle OpenChannelPlace(const ChannelPlace& place, const wchar_t* /*name*/,
                                    std::uint32_t size) {
  SharedMemoryHandle block = OpenSharedMemory(place.block.c_str(), size);
  if (!block && place.create) block = CreateSharedMemory(place.block.c_str(), size);
  return block;
}

}  // namespace zarn::platform
