// One published camera offered to PipeWire as a video source: a pw_stream that
// drives its own graph, with media.class "Video/Source", media.role "Camera",
// the camera's friendly name as node.description and a node.name made from
// its source id, stable across restarts of the host and of the service.
//
// The camera is held by a camera session (service/camera_session.h) only
// while some consumer streams: opened and started when the stream goes to
// streaming, stopped, shut down and unloaded when it leaves that state (the
// last consumer went) or the node goes. A camera that would not open or broke
// while consumers stream is opened again a second later. PipeWire fans the one
// stream out to every linked consumer.
//
// Every consumer shares the node's buffers, and each marks the ones it holds
// busy (SPA_META_Busy): the stream does not hand a busy buffer back for
// filling, so a buffer a live consumer holds is never refilled under it. A
// buffer ledger (service/buffer_ledger.h) keeps each buffer's state and takes
// back, one hold at a time and at most one for each consumer that went since
// the buffer was handed out (service/link_watch.h), the buffers a consumer
// that died left marked. A consumer that lives and keeps every buffer (a slow
// one: its stream receives every frame sent, whether or not it reads them)
// holds them until it lets go, and costs the others the frames the node has
// no free buffer for; with one buffer free at a time, the consumers share out
// what frames there are. The format is never offered anew for it: that stalls
// consumers (GStreamer's display pipelines, browsers).
//
// The node offers the camera's current NV12 mode. When the host comes back in
// another mode while consumers stream, they keep the format they negotiated:
// the new mode's frames are scaled into it (camera/nv12_scaler.h), because a
// format offered anew mid-stream freezes browsers and breaks GStreamer's
// display pipelines. The new mode is offered once no consumer streams, so
// consumers that connect later get it as it is. Every buffer queued holds a
// whole frame of its format's size, filled for this request: the camera's
// newest frame, or black when the camera has none.
//
// The node is a plain client of the camera: it requests a sample, and the
// camera sends it when it has the next frame, or black at the mode's rate
// while the host sends none (camera/media_stream.h). Between samples the
// node sleeps; the sample's arrival (a platform callback, which the service
// runs on the loop itself: service/loop_executor.h) wakes it, and it learns
// a new mode from the samples themselves. With PipeWire's data loop run on
// the main loop (service/inline_data_loop.h), the node's loop wakes twice a
// frame: for the sample, and for the consumers' end of the graph cycle.
//
// Threads: created, called and called back on the service's main loop only.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera/nv12_scaler.h"
#include "client/camera_client.h"
#include "platform/published_cameras.h"
#include "service/buffer_ledger.h"
#include "service/camera_session.h"
#include "service/link_watch.h"
#include "service/video_format.h"

namespace zarn::service {

// kCameraNodeNamePrefix ("zarn-camera-") and the source id in lower case without its braces.
std::string NodeName(const std::wstring& source_id);

class CameraNode {
 public:
  // The node for `camera`, whose current mode is `mode`, connected to `core`;
  // null with the reason when PipeWire refuses it. `streaming_changed` is
  // called when consumers start or stop streaming; it must not destroy the
  // node from within the call.
  static std::unique_ptr<CameraNode> Create(pw_core* core, pw_loop* loop,
                                            const platform::PublishedCamera& camera,
                                            const VideoMode& mode,
                                            std::function<void()> streaming_changed,
                                            std::string* error);
  CameraNode(const CameraNode&) = delete;
  CameraNode& operator=(const CameraNode&) = delete;
  // Lets go of the camera and removes the node.
  ~CameraNode();

  // The camera's record is back (its host restarted): takes its name and
  // its mode `mode`, offered as soon as no consumer streams.
  void Republish(const platform::PublishedCamera& camera, const VideoMode& mode);

  const platform::PublishedCamera& camera() const { return camera_; }

  // Whether some consumer streams from the node: the camera is open for
  // them, or failed and due to be opened again (a second later, or when its
  // host comes back).
  bool streaming() const { return session_.state() != CameraSession::State::kIdle; }

 private:
  CameraNode(pw_loop* loop, const platform::PublishedCamera& camera, const VideoMode& mode);
  bool Connect(pw_core* core, std::string* error);

  static void OnStateChanged(void* self, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void OnParamChanged(void* self, std::uint32_t id, const spa_pod* param);
  static void OnAddBuffer(void* self, pw_buffer* buffer);
  static void OnRemoveBuffer(void* self, pw_buffer* buffer);
  static void OnProcess(void* self);
  static void OnTimer(void* self, std::uint64_t expirations);
  static void OnArrival(void* self, std::uint64_t count);

  // Opens the camera for the consumers that start streaming.
  void Activate();
  // Closes it: no consumer streams.
  void Deactivate();
  // Opens the camera, idle or failed, and polls it.
  void OpenCamera();
  // Arms the timer for the reopening of a camera that failed.
  void ReopenLaterIfFailed();
  // The camera is in `mode` now: offered at once when no consumer streams.
  void AdoptCameraMode(const VideoMode& mode);
  // Offers new links `format`; the links that stream negotiate it anew.
  void OfferFormat(const VideoMode& format);
  // On a sample's arrival or the timer: reopens a failed camera, or triggers
  // a graph cycle for the sample that is in and arms the timer for the next
  // poll.
  void PollCamera();
  // Asks the graph for a cycle when the camera's sample is in; says when to
  // poll next if no sample comes first.
  std::chrono::steady_clock::time_point TriggerCycleIfSampleIn();
  // In the graph cycle asked for: fills a free buffer with the sample and
  // queues it for the consumers.
  void QueueFrame();
  // Says what the ledger took back from the consumers, when it is news.
  void SayReclaimed(BufferLedger::Reclaimed reclaimed);
  // Fills `buffer` with `frame`, scaled when the format has another size, or
  // with black when the frame is null; false when the buffer cannot hold it.
  bool Fill(spa_buffer* buffer, const client::FrameView* frame);
  // Logs `what` about the camera, after its name.
  void Say(const std::string& what) const;

  pw_loop* loop_;
  platform::PublishedCamera camera_;
  VideoMode mode_;          // the camera's, as its samples show it
  VideoMode offered_;       // what the node offers new links
  VideoMode negotiated_{};  // zero until the consumers agree on a format
  std::function<void()> streaming_changed_;

  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  spa_source* timer_ = nullptr;
  spa_source* arrival_ = nullptr;  // signalled when the camera's sample is in

  CameraSession session_;
  bool request_pending_ = false;  // a graph cycle asked for, for the sample that is in
  std::unique_ptr<LinkWatch> links_;
  BufferLedger ledger_;
  Nv12Scaler scaler_;
  std::uint64_t sequence_ = 0;
};

}  // namespace zarn::service
