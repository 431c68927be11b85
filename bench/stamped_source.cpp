// zarn-stamped-source: a camera of pre-made NV12 frames at a steady rate, each
// stamped with its number (tools/common/frame_stamp.h) and copied once, one
// of two ways:
//
//   zarn-stamped-source zarn WIDTH HEIGHT FPS NAME TIMES
//     zarn_camera_send into a camera published from this process, which
//     zarn-camera-service offers PipeWire;
//   zarn-stamped-source pipewire WIDTH HEIGHT FPS NAME TIMES
//     a plain PipeWire video source of its own, node NAME, as PipeWire's
//     video-src example makes one: a driving output stream, a timer on the
//     main loop that triggers a graph cycle each frame period, and each cycle
//     one frame copied into the buffer the stream hands out, its header
//     stamped with a sequence number and the time. The format and buffers are
//     the ones the camera service asks for.
//
// Both stamp a frame and note the time (CLOCK_MONOTONIC) right before its
// copy; on SIGTERM they write one line per frame, "number nanoseconds", to
// the file TIMES and exit 0.
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "protocol/video_mode.h"
#include "service/video_format.h"
#include "tools/common/frame_stamp.h"
#include "zarn/zarn_producer.h"

namespace {

// Pre-made frames enough for this much memory, so that their copies read from
// memory and not from this machine's last-level cache (32 MB), as a copy of a
// frame that has just come from elsewhere does.
constexpr std::size_t kPreMadeBytes = 96u << 20;
constexpr std::size_t kParamSpace = 1024;

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The frames, each with a picture of its own, and the times of the frames
// sent so far.
class Frames {
 public:
  explicit Frames(const zarn::VideoMode& mode) : mode_(mode), bytes_(zarn::FrameSize(mode)) {
    const std::size_t count = std::max<std::size_t>(4, kPreMadeBytes / bytes_ + 1);
    for (std::size_t index = 0; index < count; ++index) {
      frames_.emplace_back(bytes_, static_cast<std::uint8_t>(0x30 + 0x20 * (index % 5)));
    }
    times_.reserve(1 << 16);
  }

  std::size_t bytes() const { return bytes_; }

  // The next frame, stamped, its time noted.
  const std::uint8_t* Next() {
    std::vector<std::uint8_t>& frame = frames_[times_.size() % frames_.size()];
    const auto number = static_cast<std::uint32_t>(times_.size());
    zarn::tools::DrawFrameStamp(number, frame.data(), mode_.width, mode_.height);
    times_.emplace_back(number, Now());
    return frame.data();
  }

  bool Write(const char* path) const {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    for (const auto& [number, time] : times_) {
      std::fprintf(file, "%u %lld\n", number, static_cast<long long>(time));
    }
    return std::fclose(file) == 0;
  }

 private:
  zarn::VideoMode mode_;
  std::size_t bytes_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<std::pair<std::uint32_t, std::int64_t>> times_;
};

volatile sig_atomic_t stop_requested = 0;

void OnStop(int) { stop_requested = 1; }

int SendThroughZarn(const zarn::VideoMode& mode, const char* name, Frames& frames) {
  zarn_camera* camera = nullptr;
  if (zarn_camera_open(mode.width, mode.height, mode.fps, name, ZARN_FORMAT_NV12, &camera) !=
      ZARN_OK) {
    std::fprintf(stderr, "zarn-stamped-source: %s\n", zarn_last_error());
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  const std::int64_t period = 1'000'000'000 / mode.fps;
  const std::int64_t start = Now();
  int status = 0;
  for (std::int64_t frame = 1; !stop_requested; ++frame) {
    if (zarn_camera_send(camera, frames.Next(), frames.bytes(), 0) != ZARN_OK) {
      std::fprintf(stderr, "zarn-stamped-source: %s\n", zarn_last_error());
      status = 1;
      break;
    }
    const std::int64_t due = start + frame * period;
    const timespec at{static_cast<time_t>(due / 1'000'000'000),
                      static_cast<long>(due % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
  zarn_camera_close(camera);
  return status;
}

// The plain source: PipeWire's main loop runs it all.
class PlainSource {
 public:
  PlainSource(const zarn::VideoMode& mode, Frames& frames) : mode_(mode), frames_(frames) {}

  int Run(const char* name) {
    loop_ = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(loop_);
    pw_loop_add_signal(loop, SIGTERM, &PlainSource::OnSignal, this);
    timer_ = pw_loop_add_timer(loop, &PlainSource::OnTimer, this);
    stream_ = pw_stream_new_simple(
        loop, name,
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                          PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_NODE_NAME, name, nullptr),
        &kEvents, this);
    std::uint8_t space[kParamSpace];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space, sizeof(space));
    const spa_pod* params[] = {zarn::service::BuildEnumFormat(&builder, mode_)};
    int status = 1;
    if (stream_ != nullptr &&
        pw_stream_connect(
            stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1) >= 0) {
      pw_main_loop_run(loop_);
      status = 0;
    }
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    pw_loop_destroy_source(loop, timer_);
    pw_main_loop_destroy(loop_);
    return status;
  }

 private:
  static void OnSignal(void* self, int) {
    pw_main_loop_quit(static_cast<PlainSource*>(self)->loop_);
  }

  static void OnTimer(void* self, std::uint64_t) {
    pw_stream_trigger_process(static_cast<PlainSource*>(self)->stream_);
  }

  static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* source = static_cast<PlainSource*>(self);
    pw_loop* loop = pw_main_loop_get_loop(source->loop_);
    timespec first{0, 1};
    timespec period{0, static_cast<long>(1'000'000'000 / source->mode_.fps)};
    if (state == PW_STREAM_STATE_STREAMING) {
      pw_loop_update_timer(loop, source->timer_, &first, &period, false);
    } else {
      pw_loop_update_timer(loop, source->timer_, nullptr, nullptr, false);
    }
  }

  static void OnParamChanged(void* self, std::uint32_t id, const spa_pod* param) {
    auto* source = static_cast<PlainSource*>(self);
    if (id != SPA_PARAM_Format || !zarn::service::ParseFormat(param)) return;
    std::uint8_t space[kParamSpace];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space, sizeof(space));
    const spa_pod* params[] = {zarn::service::BuildBuffers(&builder, source->mode_),
                               zarn::service::BuildHeaderMeta(&builder)};
    pw_stream_update_params(source->stream_, params, 2);
  }

  static void OnProcess(void* self) {
    auto* source = static_cast<PlainSource*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(source->stream_);
    if (buffer == nullptr) return;  // every buffer with the consumer: no frame this period
    spa_data& data = buffer->buffer->datas[0];
    const std::size_t size = source->frames_.bytes();
    if (data.data != nullptr && data.maxsize >= size) {
      std::memcpy(data.data, source->frames_.Next(), size);
      data.chunk->offset = 0;
      data.chunk->size = static_cast<std::uint32_t>(size);
      data.chunk->stride = static_cast<std::int32_t>(source->mode_.width);
      data.chunk->flags = 0;
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      header->flags = 0;
      header->offset = 0;
      header->seq = source->sequence_++;
      header->pts = Now();
      header->dts_offset = 0;
    }
    pw_stream_queue_buffer(source->stream_, buffer);
  }

  static constexpr pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PlainSource::OnStateChanged;
    events.param_changed = &PlainSource::OnParamChanged;
    events.process = &PlainSource::OnProcess;
    return events;
  }();

  zarn::VideoMode mode_;
  Frames& frames_;
  pw_main_loop* loop_ = nullptr;
  spa_source* timer_ = nullptr;
  pw_stream* stream_ = nullptr;
  std::uint64_t sequence_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "Usage: zarn-stamped-source zarn|pipewire WIDTH HEIGHT FPS NAME TIMES\n");
    return 2;
  }
  const std::string way = argv[1];
  const zarn::VideoMode mode{static_cast<std::uint32_t>(std::atoi(argv[2])),
                             static_cast<std::uint32_t>(std::atoi(argv[3])),
                             static_cast<std::uint32_t>(std::atoi(argv[4]))};
  if ((way != "zarn" && way != "pipewire") || mode.width < zarn::tools::kFrameStampWidth ||
      mode.height < zarn::tools::kFrameStampHeight || mode.fps == 0) {
    std::fprintf(stderr, "zarn-stamped-source: unusable arguments\n");
    return 2;
  }
  Frames frames(mode);
  int status = 0;
  if (way == "zarn") {
    status = SendThroughZarn(mode, argv[5], frames);
  } else {
    pw_init(&argc, &argv);
    status = PlainSource(mode, frames).Run(argv[5]);
    pw_deinit();
  }
  if (!frames.Write(argv[6])) status = 1;
  return status;
}
