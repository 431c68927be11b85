#include "service/camera_node.h"

#include <spa/buffer/meta.h>

#include <atomic>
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

// How soon a node looks again while a sample waits for a graph cycle, a free
// buffer or the consumers' format; otherwise the camera's next sample wakes it.
constexpr auto kRetryInterval = std::chrono::milliseconds(5);

// How long the camera may take to answer a request: it sends black at the
// mode's rate without frames (a second at most), so one that has sent nothing
// for this long has broken.
constexpr auto kSampleTimeout = std::chrono::seconds(5);

// How long a camera that would not open, or broke, is left before the node
// opens it again for the consumers that still stream.
constexpr auto kReopenAfter = std::chrono::seconds(1);

// How long the node may find every buffer held before it takes back even
// those that no departed consumer can hold: a consumer that streams gives one
// back within a frame or two, so one that holds them this long has stopped.
constexpr auto kBuffersHeldAnywayAfter = std::chrono::seconds(5);

// Room for the EnumFormat, Buffers and Meta parameters.
constexpr std::size_t kParamSpace = 1024;

// The count of those that mark `buffer` busy, which other processes change
// as they take and give back the buffer; null when it carries no such mark.
std::uint32_t* BusyCount(pw_buffer* buffer) {
  auto* busy = static_cast<spa_meta_busy*>(
      spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
  return busy != nullptr ? &busy->count : nullptr;
}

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
    : loop_(loop), camera_(camera), mode_(mode), offered_(mode) {}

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
  tick_ = pw_loop_add_timer(loop_, &CameraNode::OnTick, this);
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
  if (tick_ != nullptr) pw_loop_destroy_source(loop_, tick_);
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
  Follow(mode);
  // A host that came back may be what the camera lacked.
  if (state_ == State::kFailed) Reopen();
}

void CameraNode::OnStateChanged(void* self, pw_stream_state, pw_stream_state state,
                                const char* error) {
  auto* node = static_cast<CameraNode*>(self);
  if (state == PW_STREAM_STATE_ERROR) {
    Log("\"" + client::PrintableText(node->camera_.friendly_name) +
        "\": stream error: " + (error != nullptr ? error : "unknown"));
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

void CameraNode::OnAddBuffer(void* self, pw_buffer*) {
  ++static_cast<CameraNode*>(self)->buffer_count_;
}

void CameraNode::OnRemoveBuffer(void* self, pw_buffer* buffer) {
  auto* node = static_cast<CameraNode*>(self);
  --node->buffer_count_;
  std::erase(node->free_, buffer);
  node->out_since_.erase(buffer);
}

void CameraNode::OnProcess(void* self) { static_cast<CameraNode*>(self)->Produce(); }

void CameraNode::OnTick(void* self, std::uint64_t) { static_cast<CameraNode*>(self)->Tick(); }

void CameraNode::OnArrival(void* self, std::uint64_t) { static_cast<CameraNode*>(self)->Tick(); }

void CameraNode::Activate() {
  if (state_ != State::kIdle) return;
  std::string error;
  // The arrival comes on the platform's worker thread: only the loop's
  // event is touched there.
  auto arrived = [loop = loop_, arrival = arrival_] { pw_loop_signal_event(loop, arrival); };
  if (!client_.Open(camera_, &error) || !client_.Start(&error, arrived) ||
      !client_.RequestFrame(&error)) {
    return Fail(error);
  }
  requested_at_ = std::chrono::steady_clock::now();
  request_pending_ = false;
  starved_since_.reset();
  state_ = State::kStreaming;
  failure_.clear();
  Log("\"" + client::PrintableText(camera_.friendly_name) + "\": streaming " +
      Describe(negotiated_));
  // The first look: a sample at once if one is due, and the timer set.
  Tick();
}

void CameraNode::Deactivate() {
  if (state_ == State::kIdle) return;
  if (tick_ != nullptr) DisarmTimer(loop_, tick_);
  client_.Close();
  request_pending_ = false;
  if (state_ == State::kStreaming) {
    Log("\"" + client::PrintableText(camera_.friendly_name) + "\": no consumer, camera closed");
  }
  state_ = State::kIdle;
}

void CameraNode::Fail(const std::string& reason) {
  // Said once for a run of attempts that fail alike.
  if (reason != failure_)
    Log("\"" + client::PrintableText(camera_.friendly_name) + "\": " + reason);
  failure_ = reason;
  client_.Close();
  request_pending_ = false;
  state_ = State::kFailed;
  // Consumers that stream would otherwise wait for good on a picture that
  // never comes: the camera is opened again for them.
  if (tick_ != nullptr) ArmTimer(loop_, tick_, kReopenAfter);
}

void CameraNode::Reopen() {
  state_ = State::kIdle;
  Activate();
}

void CameraNode::TakeBack() {
  // The stream refuses a buffer that some consumer still marks busy (EBUSY)
  // and puts it last in line: one look per buffer finds every free one.
  for (std::size_t looks = buffer_count_; looks > 0; --looks) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) {
      if (errno == EBUSY) continue;
      break;
    }
    // Dequeuing counted the node in. A count of none means it was below
    // zero: a hold taken back from a consumer that lived, which has given
    // the buffer back since. Counted right again, it is one: the node's.
    if (std::uint32_t* count = BusyCount(buffer)) {
      std::uint32_t none = 0;
      std::atomic_ref<std::uint32_t>(*count).compare_exchange_strong(none, 1);
    }
    out_since_.erase(buffer);
    free_.push_back(buffer);
  }
}

bool CameraNode::DropOneHold(pw_buffer* buffer) {
  std::uint32_t* count = BusyCount(buffer);
  if (count == nullptr) return false;
  // PipeWire's streams change the count only with atomic increments and
  // decrements (pw_stream_dequeue_buffer, pw_stream_queue_buffer, and an
  // input stream's receipt of a buffer), so one hold is taken away the same
  // way, never below none: the holds of the consumers that live stay
  // counted, and the buffer stays theirs until they give it back.
  std::atomic_ref<std::uint32_t> holders(*count);
  std::uint32_t seen = holders.load();
  while (seen != 0 && !holders.compare_exchange_weak(seen, seen - 1)) {
  }
  return seen != 0;
}

void CameraNode::ReclaimHeldBuffers() {
  const auto now = std::chrono::steady_clock::now();
  const bool starved_long = starved_since_ && now - *starved_since_ >= kBuffersHeldAnywayAfter;
  const auto departure = links_->last_departure();
  bool reclaimed = false;
  bool reclaimed_anyway = false;
  // The buffer out longest, taken back when every buffer has been held for
  // long: a consumer that stopped holds it.
  pw_buffer* oldest = nullptr;
  std::chrono::steady_clock::time_point oldest_since;
  for (auto& [buffer, since] : out_since_) {
    if (oldest == nullptr || since < oldest_since) {
      oldest = buffer;
      oldest_since = since;
    }
    // Held since before a consumer went, and longer than a consumer that
    // lives holds one: the one that went may hold it, and never counts it
    // back. One hold goes each time; a buffer the dead and the living both
    // held stays with the living.
    if (since < departure && now - since >= kBuffersHeldAnywayAfter && DropOneHold(buffer)) {
      since = now;
      reclaimed = true;
    }
  }
  if (!reclaimed && starved_long && oldest != nullptr && DropOneHold(oldest)) {
    out_since_[oldest] = now;
    reclaimed = reclaimed_anyway = true;
  }
  if (!reclaimed) return;
  // Said once for the buffers of one departure; every time for those held
  // five seconds, which is seldom.
  if (reclaimed_anyway) {
    Log("\"" + client::PrintableText(camera_.friendly_name) +
        "\": taking back a buffer the consumers held for five seconds");
  } else if (reclaim_logged_ != departure) {
    reclaim_logged_ = departure;
    Log("\"" + client::PrintableText(camera_.friendly_name) +
        "\": taking back the buffers a consumer that went held");
  }
  starved_since_.reset();
}

void CameraNode::Follow(const VideoMode& mode) {
  if (mode == mode_) return;
  Log("\"" + client::PrintableText(camera_.friendly_name) + "\": now " + Describe(mode));
  mode_ = mode;
  if (state_ == State::kIdle) OfferFormat(mode_);
}

void CameraNode::OfferFormat(const VideoMode& format) {
  std::uint8_t space[kParamSpace];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, space, sizeof(space));
  offered_ = format;
  const spa_pod* params[] = {BuildEnumFormat(&builder, offered_)};
  pw_stream_update_params(stream_, params, 1);
}

void CameraNode::Tick() {
  if (state_ == State::kFailed) return Reopen();
  if (state_ != State::kStreaming) return;
  const auto next = Look();
  // A request that failed the camera left the timer to its reopening.
  if (state_ == State::kStreaming) ArmTimerAt(loop_, tick_, next);
}

std::chrono::steady_clock::time_point CameraNode::Look() {
  const auto now = std::chrono::steady_clock::now();
  // A graph cycle asked for while the format changed may never come, and a
  // buffer may be free now: ask again.
  if (request_pending_) {
    pw_stream_trigger_process(stream_);
    if (request_pending_ || state_ != State::kStreaming) return now + kRetryInterval;
  }
  // The camera sends the sample when it has one; until then the node sleeps.
  if (!client_.FrameArrived()) {
    if (now - requested_at_ < kSampleTimeout) return requested_at_ + kSampleTimeout;
    Fail("the camera sent no sample for five seconds");
    return now;
  }
  // No format yet: the sample waits for the consumers to agree on one.
  if (negotiated_.width == 0) return now + kRetryInterval;
  request_pending_ = true;
  pw_stream_trigger_process(stream_);
  // Every buffer is with the consumers: look again soon.
  if (request_pending_) return now + kRetryInterval;
  return requested_at_ + kSampleTimeout;
}

void CameraNode::Produce() {
  // The graph also runs for reasons of its own; only a sample that is in makes a frame.
  if (state_ != State::kStreaming || !request_pending_) return;
  ReclaimHeldBuffers();
  TakeBack();
  // Every buffer is with the consumers: the sample waits for the next tick,
  // whose reclaim counts from the first frame that found none.
  if (free_.empty()) {
    if (!starved_since_) starved_since_ = std::chrono::steady_clock::now();
    return;
  }
  starved_since_.reset();
  pw_buffer* buffer = free_.front();
  free_.pop_front();
  request_pending_ = false;

  bool filled = false;
  std::string error;
  // The sample is in (Look): taken without waiting.
  bool read = client_.ReceiveFrame(
      [&](const client::FrameView& frame) {
        // A new mode is the host's when its frames come in it; black in
        // another says only that the camera lost the block's header.
        const VideoMode shown = ModeOf(frame);
        if (shown != mode_ &&
            !client::IsBlackFrame(frame.nv12, frame.size, frame.width, frame.height)) {
          Follow(shown);
        }
        filled = Fill(buffer->buffer, &frame);
      },
      &error, std::chrono::nanoseconds::zero());
  // Without the camera's sample the consumers get black, never what the
  // buffer held before.
  if (!read) filled = Fill(buffer->buffer, nullptr);
  if (filled) {
    out_since_[buffer] = std::chrono::steady_clock::now();
    pw_stream_queue_buffer(stream_, buffer);
  } else {
    free_.push_front(buffer);
  }
  // The next sample is asked for at once: the camera holds it until it has a frame.
  if (read) read = client_.RequestFrame(&error);
  requested_at_ = std::chrono::steady_clock::now();
  if (!read) Fail(error);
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
