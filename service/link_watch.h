// The links from one node to its consumers, as PipeWire's registry lists
// them: how many have gone. The camera node goes by it to take back the
// buffers a consumer that went may have held (service/buffer_ledger.h).
//
// Only the registry's announcements are read: binding a link to follow its
// state would race with its removal.
//
// Threads: created, called and called back on the service's main loop only.
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <set>

namespace zarn::service {

class LinkWatch {
 public:
  // Watches, on `core`, the links out of the node `node_id` names when a
  // link appears (SPA_ID_INVALID while the node has none yet).
  LinkWatch(pw_core* core, std::function<std::uint32_t()> node_id);
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  ~LinkWatch();

  // How many of the node's links have gone.
  std::uint64_t departures() const { return departures_; }

 private:
  static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void OnGlobalRemove(void* self, std::uint32_t id);

  std::function<std::uint32_t()> node_id_;
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  std::set<std::uint32_t> links_;  // by id
  std::uint64_t departures_ = 0;
};

}  // namespace zarn::service
