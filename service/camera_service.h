// zarn-camera-service's core: it connects to the user's PipeWire session,
// watches the published cameras and keeps one CameraNode per live camera.
//
// Discovery is driven by inotify on the folder of camera records: a record
// appears by rename, goes by unlink, and a publisher that dies (even by
// SIGKILL) closes its record, which shows as a close-after-write. Each event
// leads to a fresh list of the living cameras.
//
// A camera is offered only when its library loads and its source activates:
// that is how the service learns the mode to offer. One that does not is
// logged once, with the HRESULT, and left out; the others are unaffected.
// A camera whose record goes keeps its node while consumers stream from it:
// the camera answers black at its mode's rate, and a producer that publishes
// it again, after however long and in whatever mode, is served through the
// same node, so every consumer's picture resumes by itself. Once no consumer
// streams and no producer publishes it, the node goes, as a webcam unplugged.
//
// Threads: everything runs on one PipeWire main loop, which Run drives; the
// context's data loop too (service/inline_data_loop.h), and the platform's
// work items, the cameras' callbacks among them (service/loop_executor.h).
#pragma once

#include <pipewire/pipewire.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/linux/folder_watch.h"
#include "service/camera_node.h"
#include "service/inline_data_loop.h"
#include "service/loop_executor.h"

namespace zarn::service {

class CameraService {
 public:
  CameraService();
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;
  ~CameraService();

  // Connects to the PipeWire session and starts watching the records. False
  // with the reason (naming the socket when there is no session).
  bool Start(std::string* error);

  // Serves until SIGINT or SIGTERM (0) or until PipeWire goes away (1).
  int Run();

 private:
  static void OnCoreError(void* self, std::uint32_t id, int seq, int result, const char* message);
  static void OnRecordsChanged(void* self, int fd, std::uint32_t mask);
  static void OnRescanDue(void* self, std::uint64_t expirations);
  static void OnSignal(void* self, int signal_number);

  void Rescan();
  // Rescan soon, from the loop: a node's callback must not remove the node.
  void RescanSoon();

  pw_main_loop* main_loop_ = nullptr;
  pw_loop* loop_ = nullptr;
  std::unique_ptr<LoopExecutor> executor_;  // goes after the nodes, before the loop
  pw_context* context_ = nullptr;
  std::unique_ptr<InlineDataLoop> data_loop_;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  platform::FolderWatch records_watch_;
  spa_source* records_source_ = nullptr;
  spa_source* rescan_timer_ = nullptr;
  int exit_code_ = 0;

  // By source id: one node per camera class, the oldest record's.
  std::map<std::wstring, std::unique_ptr<CameraNode>> nodes_;
  // Nodes kept for their consumers while their camera has no record.
  std::set<std::wstring> unpublished_;
  // Records already reported as not offered: source id and owner pid.
  std::set<std::pair<std::wstring, int>> refused_;
};

}  // namespace zarn::service
