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

constexpr pw_link_events kLinkEvents = [] {
  pw_link_events events{};
  events.version = PW_VERSION_LINK_EVENTS;
  return events;
}();

}  // namespace

LinkWatch::LinkWatch(pw_core* core, std::function<std::uint32_t()> node_id)
    : node_id_(std::move(node_id)), registry_(pw_core_get_registry(core, PW_VERSION_REGISTRY, 0)) {
  if (registry_ == nullptr) return;
  static constexpr pw_registry_events events = [] {
    pw_registry_events table = kRegistryEvents;
    table.global = &LinkWatch::OnGlobal;
    table.global_remove = &LinkWatch::OnGlobalRemove;
    return table;
  }();
  pw_registry_add_listener(registry_, &registry_listener_, &events, this);
}

LinkWatch::~LinkWatch() {
  for (auto& [id, link] : links_) {
    spa_hook_remove(&link->listener);
    pw_proxy_destroy(link->proxy);
  }
  if (registry_ != nullptr) {
    spa_hook_remove(&registry_listener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  }
}

bool LinkWatch::Settling(std::chrono::steady_clock::duration settle_time) const {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [id, link] : links_) {
    const bool setting_up = link->state >= PW_LINK_STATE_INIT && link->state < PW_LINK_STATE_PAUSED;
    if (setting_up || now - link->appeared < settle_time) return true;
  }
  return false;
}

void LinkWatch::OnGlobal(void* self, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
  auto* watch = static_cast<LinkWatch*>(self);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || props == nullptr) return;
  const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
  const std::uint32_t node = watch->node_id_();
  if (output == nullptr || node == SPA_ID_INVALID || std::strtoul(output, nullptr, 10) != node) {
    return;
  }
  auto* proxy = static_cast<pw_proxy*>(
      pw_registry_bind(watch->registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
  if (proxy == nullptr) return;
  auto link = std::make_unique<Link>();
  link->proxy = proxy;
  link->appeared = std::chrono::steady_clock::now();
  static constexpr pw_link_events events = [] {
    pw_link_events table = kLinkEvents;
    table.info = &LinkWatch::OnLinkInfo;
    return table;
  }();
  pw_link_add_listener(reinterpret_cast<pw_link*>(proxy), &link->listener, &events, link.get());
  watch->links_[id] = std::move(link);
}

void LinkWatch::OnGlobalRemove(void* self, std::uint32_t id) {
  auto* watch = static_cast<LinkWatch*>(self);
  const auto link = watch->links_.find(id);
  if (link == watch->links_.end()) return;
  spa_hook_remove(&link->second->listener);
  pw_proxy_destroy(link->second->proxy);
  watch->links_.erase(link);
  ++watch->departures_;
  watch->last_departure_ = std::chrono::steady_clock::now();
}

void LinkWatch::OnLinkInfo(void* data, const pw_link_info* info) {
  auto* link = static_cast<Link*>(data);
  if ((info->change_mask & PW_LINK_CHANGE_MASK_STATE) != 0) link->state = info->state;
}

}  // namespace zarn::service
