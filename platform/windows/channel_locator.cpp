// The channel's places on Windows: the global block the camera service sees
// from session 0 first (platform/windows/service_shared_memory.h), then the
// user's session block, which only the user's own processes see.
#include "platform/channel_locator.h"

#include <string>

#include "platform/windows/service_shared_memory.h"

namespace zarn::platform {

std::vector<ChannelPlace> LocateChannel(ChannelUse use, const wchar_t* name) {
  const bool producer = use == ChannelUse::kProducer;
  std::vector<ChannelPlace> places;
  // Only a session name ("Local\<name>") has a global counterpart.
  if (std::wstring global = ServiceSharedMemoryName(name); !global.empty()) {
    // Once the producer holds the global block it keeps it even when it
    // cannot be mapped: that is the channel the camera would read. Another
    // opener counts an unmappable one as none.
    places.push_back({std::move(global), /*reaches_service=*/true, /*create=*/producer,
                      /*keep_unmapped=*/producer});
  }
  if (use != ChannelUse::kProducerMoving) {
    places.push_back({name, /*reaches_service=*/false,
                      /*create=*/producer || use == ChannelUse::kCamera,
                      /*keep_unmapped=*/true});
  }
  return places;
}

SharedMemoryHandle OpenChannelPlace(const ChannelPlace& place, const wchar_t* name,
                                    std::uint32_t size) {
  // The global place: made with the privilege or by the channel service.
  if (place.reaches_service) {
    return place.create ? CreateServiceSharedMemory(name, size)
                        : OpenServiceSharedMemory(name, size);
  }
  SharedMemoryHandle block = OpenSharedMemory(place.block.c_str(), size);
  if (!block && place.create) block = CreateSharedMemory(place.block.c_str(), size);
  return block;
}

}  // namespace zarn::platform
