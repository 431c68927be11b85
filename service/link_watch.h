// The links from one node to its consumers, as PipeWire's registry lists
// them: how many have gone, when the last one went, and whether one is new.
// The camera node goes by it to offer its format anew only when that is
// needed (a consumer went with buffers) and safe: a consumer still
// negotiating, allocating or starting its own pipeline when the format and
// buffers are made anew can be left reading the old buffers, or holding new
// ones it never shows (GStreamer's pipewiresrc does both).
//
// Only the registry's announcements are read: binding a link to follow its
// state would race with its removal.
//
// Threads: created, called and called back on the service's main loop only.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace zarn::service {

class LinkWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches, on `core`, the links out of the node `node_id` names when a
  // link appears (SPA_ID_INVALID while the node has none yet).
  LinkWatch(pw_core* core, std::function<std::uint32_t()> node_id);
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  ~LinkWatch();

  // How many of the node's links have gone since the watch began, and when
  // the last one went.
  std::uint64_t departures() const { return departures_; }
  Clock::time_point last_departure() const { return last_departure_; }

  // Whether some link of the node appeared less than `settle_time` ago: its
  // consumer may still be setting it up, or starting.
  bool Settling(Clock::duration settle_time) const;

 private:
  static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void OnGlobalRemove(void* self, std::uint32_t id);

  std::function<std::uint32_t()> node_id_;
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  std::map<std::uint32_t, Clock::time_point> appeared_;  // by link id
  std::uint64_t departures_ = 0;
  Clock::time_point last_departure_;
};

}  // namespace zarn::service
