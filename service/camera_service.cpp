#include "service/camera_service.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "client/printable_text.h"
#include "platform/linux/stop_signals.h"
#include "platform/wide_text.h"
#include "service/loop_timer.h"
#include "service/pipewire_socket.h"
#include "service/service_log.h"

namespace zarn::service {
namespace {

// The mode the camera offers now, read as a consumer would: activate its
// source and read the current type of its stream. The camera is let go again.
bool ProbeMode(const platform::PublishedCamera& camera, VideoMode* mode, std::string* error) {
  client::CameraClient client;
  if (!client.Open(camera, error)) return false;
  *mode = client.mode();
  return true;
}

}  // namespace

CameraService::CameraService() { pw_init(nullptr, nullptr); }

CameraService::~CameraService() {
  nodes_.clear();
  executor_.reset();
  if (rescan_timer_ != nullptr) pw_loop_destroy_source(loop_, rescan_timer_);
  if (records_source_ != nullptr) pw_loop_destroy_source(loop_, records_source_);
  if (core_ != nullptr) {
    spa_hook_remove(&core_listener_);
    pw_core_disconnect(core_);
  }
  data_loop_.reset();
  if (context_ != nullptr) pw_context_destroy(context_);
  if (main_loop_ != nullptr) pw_main_loop_destroy(main_loop_);
  pw_deinit();
}

bool CameraService::Start(std::string* error) {
  // Blocked before PipeWire starts its threads, which inherit the mask: the
  // loop's signal sources then receive them, and no thread dies of them.
  platform::BlockStopSignals();

  main_loop_ = pw_main_loop_new(nullptr);
  if (main_loop_ == nullptr) return *error = "cannot make a PipeWire main loop", false;
  loop_ = pw_main_loop_get_loop(main_loop_);
  executor_ = std::make_unique<LoopExecutor>(loop_);
  context_ = pw_context_new(loop_, nullptr, 0);
  if (context_ == nullptr) return *error = "cannot make a PipeWire context", false;
  data_loop_ = std::make_unique<InlineDataLoop>(loop_, context_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    const int reason = errno;
    const std::string socket = PipeWireSocketPath();
    *error = socket.empty()
                 ? "no PipeWire session: neither PIPEWIRE_RUNTIME_DIR nor XDG_RUNTIME_DIR is set"
                 : "no PipeWire session: cannot connect to " + socket + " (" +
                       std::strerror(reason) +
                       "); start PipeWire or point XDG_RUNTIME_DIR at "
                       "the session's runtime folder";
    return false;
  }
  static constexpr pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &CameraService::OnCoreError;
    return events;
  }();
  pw_core_add_listener(core_, &core_listener_, &core_events, this);

  pw_loop_add_signal(loop_, SIGINT, &CameraService::OnSignal, this);
  pw_loop_add_signal(loop_, SIGTERM, &CameraService::OnSignal, this);
  rescan_timer_ = pw_loop_add_timer(loop_, &CameraService::OnRescanDue, this);

  const std::string folder = platform::PublishedCamerasFolder();
  if (folder.empty()) return *error = "cannot use the folder of published cameras", false;
  if (!records_watch_.Watch(folder, error)) return false;
  records_source_ = pw_loop_add_io(loop_, records_watch_.descriptor(), SPA_IO_IN, false,
                                   &CameraService::OnRecordsChanged, this);
  Log("watching " + folder + " for cameras");
  // Cameras published before we started (a restarted service finds them here).
  Rescan();
  return true;
}

int CameraService::Run() {
  pw_main_loop_run(main_loop_);
  return exit_code_;
}

void CameraService::OnCoreError(void* self, std::uint32_t id, int, int result,
                                const char* message) {
  auto* service = static_cast<CameraService*>(self);
  // Errors about one of our streams arrive on the stream; the core's own mean
  // the session is gone.
  if (id != PW_ID_CORE) return;
  Log(std::string("PipeWire session lost: ") + (message != nullptr ? message : "") + " (" +
      std::strerror(-result) + ")");
  service->exit_code_ = 1;
  pw_main_loop_quit(service->main_loop_);
}

void CameraService::OnRecordsChanged(void* self, int, std::uint32_t) {
  // What changed does not matter: the list of living cameras says it all.
  auto* service = static_cast<CameraService*>(self);
  service->records_watch_.Clear();
  service->Rescan();
}

void CameraService::OnRescanDue(void* self, std::uint64_t) {
  static_cast<CameraService*>(self)->Rescan();
}

void CameraService::RescanSoon() { ArmTimerAt(loop_, rescan_timer_, {}); }

void CameraService::OnSignal(void* self, int) {
  pw_main_loop_quit(static_cast<CameraService*>(self)->main_loop_);
}

void CameraService::Rescan() {
  std::map<std::wstring, platform::PublishedCamera> live;
  for (const auto& camera : platform::ListPublishedCameras()) {
    live.emplace(camera.source_id, camera);  // the oldest record of a class wins
  }

  for (const auto& [source_id, camera] : live) {
    const auto refused = std::make_pair(source_id, camera.owner_pid);
    if (refused_.count(refused) != 0) continue;
    auto node = nodes_.find(source_id);
    const bool known = node != nodes_.end();
    if (known && unpublished_.count(source_id) == 0 &&
        node->second->camera().owner_pid == camera.owner_pid &&
        node->second->camera().friendly_name == camera.friendly_name) {
      continue;
    }
    VideoMode mode;
    std::string error;
    if (!ProbeMode(camera, &mode, &error)) {
      Log("camera \"" + client::PrintableText(camera.friendly_name) +
          "\" is not offered: " + error);
      refused_.insert(refused);
      continue;
    }
    if (known) {
      if (unpublished_.erase(source_id) != 0) {
        Log("\"" + client::PrintableText(camera.friendly_name) + "\" published again (" +
            Describe(mode) + ")");
      }
      node->second->Republish(camera, mode);
      continue;
    }
    auto created = CameraNode::Create(
        core_, loop_, camera, mode, [this] { RescanSoon(); }, &error);
    if (!created) {
      Log("camera \"" + client::PrintableText(camera.friendly_name) +
          "\" is not offered: " + error);
      refused_.insert(refused);
      continue;
    }
    Log("offering \"" + client::PrintableText(camera.friendly_name) + "\" as " +
        NodeName(source_id) + " (" + Describe(mode) + ")");
    nodes_.emplace(source_id, std::move(created));
  }

  // Nodes whose record went: kept while consumers stream, removed once none
  // does (the node says when that changes).
  for (auto node = nodes_.begin(); node != nodes_.end();) {
    const std::string name = client::PrintableText(node->second->camera().friendly_name);
    if (live.count(node->first) != 0) {
      ++node;
    } else if (node->second->streaming()) {
      if (unpublished_.insert(node->first).second) {
        Log("\"" + name + "\" is no longer published; kept for the consumers that stream");
      }
      ++node;
    } else {
      Log("\"" + name + "\" withdrawn");
      unpublished_.erase(node->first);
      node = nodes_.erase(node);
    }
  }
  // Refusals of records that went are forgotten, so the set does not grow.
  std::erase_if(refused_, [&](const auto& refused) {
    const auto camera = live.find(refused.first);
    return camera == live.end() || camera->second.owner_pid != refused.second;
  });
}

}  // namespace zarn::service
