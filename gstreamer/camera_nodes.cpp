/*
 * Takes a snapshot of the matching PipeWire nodes over a short-lived connection and picks one of
 * them by name. ListCameraNodes sets up the loop and the connection, and ListOver runs the loop on
 * the calling thread until OnDone, OnError or OnTimeout quits it. The callbacks share one Listing
 * through their data pointer. Only its done flag makes the result count: nodes gathered before an
 * error or a timeout are dropped.
 */
#include "gstreamer/camera_nodes.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "protocol/camera_identity.h"

namespace zarn::gstreamer {
namespace {

// How long PipeWire may take to list its objects.
constexpr std::uint64_t kAnswerSeconds = 5;

struct Listing {
  pw_main_loop* loop = nullptr;
  int sync = 0;
  bool done = false;
  std::string error;
  std::vector<CameraNode> nodes;
};

void OnGlobal(void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* properties) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || properties == nullptr) return;
  const char* media_class = spa_dict_lookup(properties, PW_KEY_MEDIA_CLASS);
  const char* name = spa_dict_lookup(properties, PW_KEY_NODE_NAME);
  // The length leaves out the prefix's terminating null, so any name that begins with the prefix
  // matches.
  if (media_class == nullptr || std::strcmp(media_class, "Video/Source") != 0 || name == nullptr ||
      std::strncmp(name, kCameraNodeNamePrefix, sizeof kCameraNodeNamePrefix - 1) != 0) {
    return;
  }
  const char* description = spa_dict_lookup(properties, PW_KEY_NODE_DESCRIPTION);
  const char* serial = spa_dict_lookup(properties, PW_KEY_OBJECT_SERIAL);
  CameraNode node{name, description != nullptr ? description : "", 0};
  // A node without a serial keeps 0, which ChooseCameraNode ranks as the oldest.
  if (serial != nullptr) node.serial = std::strtoull(serial, nullptr, 10);
  static_cast<Listing*>(data)->nodes.push_back(std::move(node));
}

// The answer to our sync comes after every global the registry had then.
void OnDone(void* data, std::uint32_t id, int seq) {
  auto* listing = static_cast<Listing*>(data);
  // An answer to a different sync must not end the listing, as globals could still be on their
  // way.
  if (id != PW_ID_CORE || seq != listing->sync) return;
  listing->done = true;
  pw_main_loop_quit(listing->loop);
}

void OnError(void* data, std::uint32_t id, int, int result, const char* message) {
  if (id != PW_ID_CORE) return;
  auto* listing = static_cast<Listing*>(data);
  // PipeWire reports errors as negative errno values, so -2 is looked up as 2.
  listing->error = "PipeWire: " + std::string(message) + " (" + std::strerror(-result) + ")";
  pw_main_loop_quit(listing->loop);
}

void OnTimeout(void* data, std::uint64_t) {
  auto* listing = static_cast<Listing*>(data);
  listing->error =
      "PipeWire did not list its objects within " + std::to_string(kAnswerSeconds) + " seconds";
  pw_main_loop_quit(listing->loop);
}

constexpr pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = &OnGlobal;
  return events;
}();

constexpr pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = &OnDone;
  events.error = &OnError;
  return events;
}();

// Lists the nodes over `core`, whose loop is `listing.loop`.
void ListOver(pw_core* core, Listing* listing) {
  pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (registry == nullptr) {
    listing->error = "PipeWire gave no registry: " + std::string(std::strerror(errno));
    return;
  }
  spa_hook core_listener{}, registry_listener{};
  pw_core_add_listener(core, &core_listener, &kCoreEvents, listing);
  pw_registry_add_listener(registry, &registry_listener, &kRegistryEvents, listing);
  pw_loop* loop = pw_main_loop_get_loop(listing->loop);
  spa_source* timer = pw_loop_add_timer(loop, &OnTimeout, listing);
  timespec timeout{static_cast<time_t>(kAnswerSeconds), 0};
  // No interval and a relative time: the timer fires once, kAnswerSeconds from now.
  pw_loop_update_timer(loop, timer, &timeout, nullptr, false);
  // Sent after the registry listener is in place, and stored before the loop runs, since OnDone
  // compares against it.
  listing->sync = pw_core_sync(core, PW_ID_CORE, 0);
  pw_main_loop_run(listing->loop);
  pw_loop_destroy_source(loop, timer);
  // Both hooks live on this stack frame and must be unlinked before it goes.
  spa_hook_remove(&registry_listener);
  spa_hook_remove(&core_listener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
}

}  // namespace

std::optional<std::vector<CameraNode>> ListCameraNodes(std::string* error) {
  pw_init(nullptr, nullptr);
  Listing listing;
  listing.loop = pw_main_loop_new(nullptr);
  pw_context* context = listing.loop != nullptr
                            ? pw_context_new(pw_main_loop_get_loop(listing.loop), nullptr, 0)
                            : nullptr;
  pw_core* core = context != nullptr ? pw_context_connect(context, nullptr, 0) : nullptr;
  if (core == nullptr) {
    listing.error = "cannot reach PipeWire: " + std::string(std::strerror(errno));
  } else {
    ListOver(core, &listing);
    pw_core_disconnect(core);
  }
  // Torn down in reverse order of creation, as the context runs on the loop.
  if (context != nullptr) pw_context_destroy(context);
  if (listing.loop != nullptr) pw_main_loop_destroy(listing.loop);
  pw_deinit();
  if (!listing.done) {
    *error = listing.error.empty() ? "PipeWire gave no answer" : listing.error;
    return std::nullopt;
  }
  // A member is not moved implicitly on return, so without std::move the vector would be copied.
  return std::move(listing.nodes);
}

// The result points into `nodes` and is valid only while that vector lives unchanged.
const CameraNode* ChooseCameraNode(const std::vector<CameraNode>& nodes,
                                   const std::string& camera) {
  const CameraNode* chosen = nullptr;
  for (const CameraNode& node : nodes) {
    const bool named = camera.empty() || node.description == camera || node.name == camera;
    // With serials 40, 12 and 7 and an empty `camera`, chosen moves from 40 to 12 to 7. On equal
    // serials the earlier entry stays.
    if (named && (chosen == nullptr || node.serial < chosen->serial)) chosen = &node;
  }
  return chosen;
}

}  // namespace zarn::gstreamer
