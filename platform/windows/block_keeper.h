// BlockKeeper: the channel service's one block and whom it was made for,
// shared by every connection (channel_broker.h). The block is made for the
// first user who asks, that user's alone (object_security.h), and held while
// any of that user's requests lasts; while it is held every other user is
// refused. A block already under the name that the keeper did not make is
// never taken over: its descriptor is not the one asked for.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace zarn::platform {

class BlockKeeper {
 public:
  // Keeps the block `global_name` ("Global\<name>") of `size` bytes.
  BlockKeeper(std::wstring global_name, std::uint32_t size);
  ~BlockKeeper();
  BlockKeeper(const BlockKeeper&) = delete;
  BlockKeeper& operator=(const BlockKeeper&) = delete;

  // Makes the block for `user` (a string SID), or counts one more holder of
  // the block already made for `user`; false for anyone else, when `user`
  // is no SID, and when a block this keeper did not make is under the name.
  bool Take(const std::wstring& user);

  // One holder fewer, after a Take that succeeded; the last one lets go of
  // the block, which goes once nobody else holds it either.
  void Give();

 private:
  const std::wstring global_name_;
  const std::uint32_t size_;
  std::mutex mutex_;
  HANDLE block_ = nullptr;  // guarded by mutex_
  std::wstring owner_;      // guarded by mutex_
  int holders_ = 0;         // guarded by mutex_
};

}  // namespace zarn::platform
