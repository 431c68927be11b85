/*
 * Remembers the ids of announced links whose output is the watched node, and counts a departure
 * when the registry removes a remembered id.
 */
#include "service/link_watch.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zarn::service {
namespace {

constexpr pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  return events;
}();

}  // namespace

LinkWatch::LinkWatch(pw_core* core, std::function<std::uint32_t()> node_id)
    : node_id_(std::move(node_id)), registry_(pw_core_get_registry(core, PW_VERSION_REGISTRY, 0)) {
  if (registry_ == nullptr) return;
  // Static because the listener keeps a pointer to the table after the constructor returns; filled
  // in here, where the private callbacks can be named.
  static constexpr pw_registry_events events = [] {
    pw_registry_events table = kRegistryEvents;
    table.global = &LinkWatch::OnGlobal;
    table.global_remove = &LinkWatch::OnGlobalRemove;
    return table;
  }();
  pw_registry_add_listener(registry_, &registry_listener_, &events, this);
}

LinkWatch::~LinkWatch() {
  if (registry_ == nullptr) return;
  spa_hook_remove(&registry_listener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
}

void LinkWatch::OnGlobal(void* self, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
  auto* watch = static_cast<LinkWatch*>(self);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || props == nullptr) return;
  const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
  // Asked for at each link, as the node may get its id after the watch is made.
  const std::uint32_t node = watch->node_id_();
  if (output != nullptr && node != SPA_ID_INVALID && std::strtoul(output, nullptr, 10) == node) {
    watch->links_.insert(id);
  }
}

void LinkWatch::OnGlobalRemove(void* self, std::uint32_t id) {
  auto* watch = static_cast<LinkWatch*>(self);
  // Removals carry only an id, whatever the global's type: with links_ {41, 57}, removing 41
  // counts one, removing 60 none.
  if (watch->links_.erase(id) != 0) ++watch->departures_;
}

}  // namespace zarn::service
