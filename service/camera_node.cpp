#include "service/camera_node.h"

#include <spa/buffer/meta.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "client/printable_text.h"
#include "platform/wide_text.h"
#include "protocol/camera_identity.h"
#include "protocol/nv12_black.h"
#include "service/loop_timer.h"
#include "service/service_log.h"

namespace zarn::service {
namespace {

// How soon a node polls again while a sample waits for a graph cycle, a free
// buffer or the consumers' format; otherwise the camera's next sample wakes it.
constexpr auto kRetryInterval = std::chrono::milliseconds(5);

// Room for the EnumFormat, Buffers and Meta parameters.
constexpr std::size_t kParamSpace = 1024;

// The mode a sample shows: its picture's size, and the rate its duration
// (10000000 / fps, in 100-nanosecond units) stands for.
VideoMode ModeOf(const client::FrameView& frame) {
  const LONGLONG duration = std::max<LONGLONG>(1, frame.duration);
  return {frame.width, frame.height,
          static_cast<std::uint32_t>((10000000 + duration / 2) / duration)};
}

constexpr pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  return events;
}();

// Now on the clock PipeWire runs graphs by (CLOCK_MONOTONIC), in nanoseconds:
// the time a frame is handed over, which consumers stamp and sync by. The
// camera's own sample times count from its start and would start again with
// every producer; GStreamer's sinks would drop every buffer as late.
std::int64_t GraphTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::string NodeName(const std::wstring& source_id) {
  std::string name = kCameraNodeNamePrefix;
  for (const char c : platform::WideToUtf8(source_id)) {
    if (c == '{' || c == '}') continue;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

std::unique_ptr<CameraNode> CameraNode::Create(pw_core* core, pw_loop* loop,
                                               const platform::PublishedCamera& camera,
                                               const VideoMode& mode,
                                               std::function<void()> streaming_changed,
                                               std::string* error) {
  std::unique_ptr<CameraNode> node(new CameraNode(loop, camera, mode));
  node->streaming_changed_ = std::move(streaming_changed);
  if (!node->Connect(core, error)) return nullptr;
  return node;
}

CameraNode::CameraNode(pw_loop* loop, const platform::PublishedCamera& camera,
                       const VideoMode& mode)
    : loop_(loop),
      camera_(camera),
      mode_(mode),
      offered_(mode),
      session_([this](const std::string& reason) { Say(reason); }) {}

bool CameraNode::Connect(pw_core* core, std::string* error) {
  const std::string name = NodeName(camera_.source_id);
  const std::string description = client::PrintableText(camera_.friendly_name);
  pw_properties* properties = pw_properties_new(
      PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
      "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, name.c_str(),
      PW_KEY_NODE_DESCRIPTION, description.c_str(), nullptr);
  stream_ = pw_stream_new(core, name.c_str(), properties);
  if (stream_ == nullptr) {
    *error = "pw_stream_new failed: " + std::string(std::strerror(errno));
    return false;
  }
  static constexpr pw_stream_events events = [] {
    pw_stream_events table = kStreamEvents;
    table.state_changed = &CameraNode::OnStateChanged;
    table.param_changed = &CameraNode::OnParamChanged;
    table.add_buffer = &CameraNode::OnAddBuffer;
    table.remove_buffer = &CameraNode::OnRemoveBuffer;
    table.process = &CameraNode::OnProcess;
    return table;
  }();
  pw_stream_add_listener(stream_, &stream_listener_, &events, this);
  links_ = std::make_unique<LinkWatch>(core, [this] { return pw_stream_get_node_id(stream_); });
  timer_ = pw_loop_add_timer(loop_, &CameraNode::OnTimer, this);
  arrival_ = pw_loop_add_event(loop_, &CameraNode::OnArrival, this);

  std::uint8_t space[kParamSpace];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, space, sizeof(space));
  const spa_pod* params[] = {BuildEnumFormat(&builder, offered_)};
  // The node drives its own graph: frames come when the camera has them, not
  // when some sink's clock asks.
  const int result = pw_stream_connect(
      stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (result < 0) {
    *error = "pw_stream_connect failed: " + std::string(std::strerror(-result));
    return false;
  }
  return true;
}

CameraNode::~CameraNode() {
  Deactivate();
  if (timer_ != nullptr) pw_loop_destroy_source(loop_, timer_);
  // After Deactivate, which waits for an arrival under way: none comes now.
  if (arrival_ != nullptr) pw_loop_destroy_source(loop_, arrival_);
  if (stream_ != nullptr) {
    spa_hook_remove(&stream_listener_);
    pw_stream_destroy(stream_);
  }
}

void CameraNode::Republish(const platform::PublishedCamera& camera, const VideoMode& mode) {
  if (camera.friendly_name != camera_.friendly_name) {
    const std::string description = client::PrintableText(camera.friendly_name);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_DESCRIPTION, description.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(stream_, &dict);
  }
  camera_ = camera;
  AdoptCameraMode(mode);
  // A host that came back may be what the camera lacked.
  if (session_.state() == CameraSession::State::kFailed) OpenCamera();
}

void CameraNode::OnStateChanged(void* self, pw_stream_state, pw_stream_state state,
                                const char* error) {
  auto* node = static_cast<CameraNode*>(self);
  if (state == PW_STREAM_STATE_ERROR) {
    node->Say(std::string("stream error: ") + (error != nullptr ? error : "unknown"));
  }
  const bool was_streaming = node->streaming();
  if (state == PW_STREAM_STATE_STREAMING) {
    node->Activate();
  } else {
    node->Deactivate();
    // Offered anew while nobody streams, a new mode harms no one: the next
    // consumers get it as it is.
    if (state == PW_STREAM_STATE_PAUSED && node->offered_ != node->mode_) {
      node->OfferFormat(node->mode_);
    }
  }
  if (node->streaming() != was_streaming) node->streaming_changed_();
}

void CameraNode::OnParamChanged(void* self, std::uint32_t id, const spa_pod* param) {
  auto* node = static_cast<CameraNode*>(self);
  if (id != SPA_PARAM_Format) return;
  const std::optional<VideoMode> mode = ParseFormat(param);
  node->negotiated_ = mode.value_or(VideoMode{});
  if (!mode) return;
  // The frame rate is the camera's; a consumer may have left it open.
  if (node->negotiated_.fps == 0) node->negotiated_.fps = node->mode_.fps;
  std::uint8_t space[kParamSpace];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, space, sizeof(space));
  const spa_pod* params[] = {BuildBuffers(&builder, *mode), BuildHeaderMeta(&builder)};
  pw_stream_update_params(node->stream_, params, 2);
}

void CameraNode::OnAddBuffer(void* self, pw_buffer* buffer) {
  static_cast<CameraNode*>(self)->ledger_.Add(buffer);
}

void CameraNode::OnRemoveBuffer(void* self, pw_buffer* buffer) {
  static_cast<CameraNode*>(self)->ledger_.Remove(buffer);
}

void CameraNode::OnProcess(void* self) { static_cast<CameraNode*>(self)->QueueFrame(); }

void CameraNode::OnTimer(void* self, std::uint64_t) {
  static_cast<CameraNode*>(self)->PollCamera();
}

void CameraNode::OnArrival(void* self, std::uint64_t) {
  static_cast<CameraNode*>(self)->PollCamera();
}

void CameraNode::Say(const std::string& what) const {
  Log("\"" + client::PrintableText(camera_.friendly_name) + "\": " + what);
}

void CameraNode::Activate() {
  if (session_.state() == CameraSession::State::kIdle) OpenCamera();
}

void CameraNode::OpenCamera() {
  // The arrival comes where the platform runs its work items, which may be
  // another thread: only the loop's event is touched there.
  auto arrived = [loop = loop_, arrival = arrival_] { pw_loop_signal_event(loop, arrival); };
  request_pending_ = false;
  if (!session_.Open(camera_, arrived)) return ReopenLaterIfFailed();
  Say("streaming " + Describe(negotiated_));
  // The first poll: a sample at once if one is due, and the timer set.
  PollCamera();
}

void CameraNode::Deactivate() {
  if (session_.state() == CameraSession::State::kIdle) return;
  if (timer_ != nullptr) DisarmTimer(loop_, timer_);
  const bool was_open = session_.state() == CameraSession::State::kStreaming;
  session_.Close();
  request_pending_ = false;
  if (was_open) Say("no consumer, camera closed");
}

void CameraNode::ReopenLaterIfFailed() {
  if (session_.state() != CameraSession::State::kFailed) return;
  request_pending_ = false;
  // Consumers that stream would otherwise wait for good on a picture that
  // never comes: the camera is opened again for them.
  if (timer_ != nullptr) ArmTimerAt(loop_, timer_, session_.reopen_at());
}

void CameraNode::SayReclaimed(BufferLedger::Reclaimed reclaimed) {
  // Said once for the buffers of one departure.
  if (reclaimed == BufferLedger::Reclaimed::kLeftByDeparture) {
    Say("taking back the buffers a consumer that went held");
  }
}

void CameraNode::AdoptCameraMode(const VideoMode& mode) {
  if (mode == mode_) return;
  Say("now " + Describe(mode));
  mode_ = mode;
  if (session_.state() == CameraSession::State::kIdle) OfferFormat(mode_);
}

void CameraNode::OfferFormat(const VideoMode& format) {
  std::uint8_t space[kParamSpace];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, space, sizeof(space));
  offered_ = format;
  const spa_pod* params[] = {BuildEnumFormat(&builder, offered_)};
  pw_stream_update_params(stream_, params, 1);
}

void CameraNode::PollCamera() {
  if (session_.state() == CameraSession::State::kFailed) return OpenCamera();
  if (session_.state() != CameraSession::State::kStreaming) return;
  const auto next = TriggerCycleIfSampleIn();
  // A camera that failed meanwhile left the timer to its reopening.
  if (session_.state() == CameraSession::State::kStreaming) {
    ArmTimerAt(loop_, timer_, next);
  } else {
    ReopenLaterIfFailed();
  }
}

std::chrono::steady_clock::time_point CameraNode::TriggerCycleIfSampleIn() {
  const auto now = std::chrono::steady_clock::now();
  const auto streaming = [this] { return session_.state() == CameraSession::State::kStreaming; };
  // A graph cycle asked for while the format changed may never come, and a
  // buffer may be free now: ask again.
  if (request_pending_) {
    pw_stream_trigger_process(stream_);
    if (request_pending_ || !streaming()) return now + kRetryInterval;
  }
  // The camera sends the sample when it has one; until then the node sleeps.
  if (!session_.SampleIn()) return streaming() ? session_.sample_due() : now;
  // No format yet: the sample waits for the consumers to agree on one.
  if (negotiated_.width == 0) return now + kRetryInterval;
  request_pending_ = true;
  pw_stream_trigger_process(stream_);
  // Every buffer is with the consumers: poll again soon.
  if (request_pending_) return now + kRetryInterval;
  return session_.sample_due();
}

void CameraNode::QueueFrame() {
  // The graph also runs for reasons of its own; only a sample that is in makes a frame.
  if (session_.state() != CameraSession::State::kStreaming || !request_pending_) return;
  SayReclaimed(ledger_.ReclaimHeldBuffers(links_->departures()));
  ledger_.TakeBack([this] {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    return BufferLedger::Dequeued{buffer, buffer == nullptr && errno == EBUSY};
  });
  pw_buffer* buffer = ledger_.BufferToFill();
  // Every buffer is with the consumers: the sample waits for the next poll.
  if (buffer == nullptr) return;
  request_pending_ = false;

  bool filled = false;
  session_.TakeSample([&](const client::FrameView* frame) {
    // A new mode is the host's when its frames come in it; black in
    // another says only that the camera lost the block's header.
    if (frame != nullptr) {
      const VideoMode shown = ModeOf(*frame);
      if (shown != mode_ &&
          !client::IsBlackFrame(frame->nv12, frame->size, frame->width, frame->height)) {
        AdoptCameraMode(shown);
      }
    }
    // Without the camera's sample the consumers get black, never what the
    // buffer held before.
    filled = Fill(buffer->buffer, frame);
  });
  // A buffer that cannot hold a frame stays with the node, first in line.
  if (filled) {
    ledger_.Sent(buffer, links_->departures());
    pw_stream_queue_buffer(stream_, buffer);
  }
  ReopenLaterIfFailed();
}

bool CameraNode::Fill(spa_buffer* buffer, const client::FrameView* frame) {
  spa_data& data = buffer->datas[0];
  const VideoMode format = negotiated_;
  const std::size_t size = FrameSize(format);
  if (data.data == nullptr || data.maxsize < size) return false;
  auto* target = static_cast<std::uint8_t*>(data.data);
  if (frame == nullptr || frame->size != Nv12FrameSize(frame->width, frame->height)) {
    WriteNv12Black(target, size);
  } else if (frame->width == format.width && frame->height == format.height) {
    std::memcpy(target, frame->nv12, size);
  } else if (!scaler_.Scale(frame->nv12, frame->width, frame->height, target, format.width,
                            format.height)) {
    WriteNv12Black(target, size);
  }
  data.chunk->offset = 0;
  data.chunk->size = static_cast<std::uint32_t>(size);
  data.chunk->stride = static_cast<std::int32_t>(format.width);
  data.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->offset = 0;
    header->seq = sequence_;
    header->pts = GraphTime();
    header->dts_offset = 0;
  }
  ++sequence_;
  return true;
}

}  // namespace zarn::service
