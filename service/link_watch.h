// The links from one node to its consumers, as PipeWire's registry shows
// them: how many have gone, and whether one is still settling in. The camera
// node goes by it to offer its format anew only when that is needed (a
// consumer went, perhaps with buffers) and safe: a consumer that is still
// negotiating, allocating or starting its own pipeline when the format and
// buffers are made anew can be left reading the old buffers, or holding new
// ones it never shows (GStreamer's pipewiresrc does both).
//
// Threads: created, called and called back on the service's main loop only.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zarn::service {

class LinkWatch {
 public:
  // Watches, on `core`, the links out of the node `node_id` names when a
  // link appears (SPA_ID_INVALID while the node has none yet).
  LinkWatch(pw_core* core, std::function<std::uint32_t()> node_id);
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  ~LinkWatch();

  // How many of the node's links have gone since the watch began, and when
  // the last one went.
  std::uint64_t departures() const { return departures_; }
  std::chrono::steady_clock::time_point last_departure() const { return last_departure_; }

  // Whether some link of the node is settling in: it has not reached paused
  // yet (negotiating its format, allocating its buffers), or it appeared less
  // than `settle_time` ago, its consumer perhaps still starting.
  bool Settling(std::chrono::steady_clock::duration settle_time) const;

 private:
  struct Link {
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    pw_link_state state = PW_LINK_STATE_INIT;
    std::chrono::steady_clock::time_point appeared;
  };

  static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void OnGlobalRemove(void* self, std::uint32_t id);
  static void OnLinkInfo(void* data, const pw_link_info* info);

  std::function<std::uint32_t()> node_id_;
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  std::map<std::uint32_t, std::unique_ptr<Link>> links_;
  std::uint64_t departures_ = 0;
  std::chrono::steady_clock::time_point last_departure_;
};

}  // namespace zarn::service
