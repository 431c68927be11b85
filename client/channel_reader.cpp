/*
 * Holds an existing shared block open and mapped for one object's lifetime.
 */
#include "client/channel_reader.h"

namespace zarn::client {

// handle_ must stay declared before view_, whose initialiser reads it.
ChannelReader::ChannelReader(const wchar_t* name)
    : handle_(platform::OpenSharedMemory(name, kChannelSize)),
      view_(handle_ != nullptr ? platform::MapSharedMemory(handle_, kChannelSize) : nullptr) {}

ChannelReader::~ChannelReader() {
  if (view_ != nullptr) platform::UnmapSharedMemory(view_, kChannelSize);
  if (handle_ != nullptr) platform::CloseSharedMemory(handle_);
}

}  // namespace zarn::client
