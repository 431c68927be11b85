// The two outputs: a packet stream through the platform's binary standard
// output, and a camera through the producer library's C API (the library
// converts NV12 to NV12 as a plain copy into the channel).
#include "tools/feed/frame_output.h"

#include <vector>

#include "platform/binary_streams.h"
#include "platform/standard_streams.h"
#include "platform/wide_text.h"
#include "producer/frame_pacer.h"
#include "producer/packet_buffer.h"
#include "protocol/video_mode.h"
#include "zarn/zarn_producer.h"

namespace zarn::tools {
namespace {

using platform::PipeWrite;

// Holds the two ends a frame can leave by, both behind FrameOutput: the caller writes NV12 into
// frame(), then calls Send, and Close after the last frame. The packet output seals the buffer
// with a timestamp and writes it to standard output, while the camera output passes its buffer to
// the producer library. Each reuses one buffer, so a frame must be sent before the next is drawn.
// The two functions at the end open these outputs and return null with a reason on failure.
class PacketOutput : public FrameOutput {
 public:
  explicit PacketOutput(const FrameSource& source)
      : source_(source),
        packet_(static_cast<std::uint32_t>(Nv12FrameSize(source.width(), source.height()))) {}

  std::uint8_t* frame() override { return packet_.payload(); }

  Result Send(std::uint64_t index, std::string* error) override {
    // The time is computed from the index, not read from a clock, so it does not drift or depend
    // on pacing: frame 6 at 15 fps gets 6 * 10000000 / 15 = 4000000.
    const std::uint64_t timestamp =
        producer::FrameTimestamp(index, source_.rate_numerator(), source_.rate_denominator());
    std::string reason;
    switch (platform::WriteStandardOutput(packet_.Seal(timestamp), packet_.size(), &reason)) {
      case PipeWrite::kWritten: return Result::kSent;
      // A reader that went away is not an error: *error stays untouched and the program ends with
      // exit code 0.
      case PipeWrite::kReaderGone: return Result::kGone;
      case PipeWrite::kFailed: break;
    }
    *error = "cannot write to standard output: " + reason;
    return Result::kFailed;
  }

  // Send hands over each packet whole, so this class has nothing left to write here.
  bool Close(std::string*) override { return true; }

 private:
  // Kept by reference: the source must outlive this output, as it does in main, where it is
  // declared first.
  const FrameSource& source_;
  producer::PacketBuffer packet_;
};

// Owns the camera handle from construction on. Copying is deleted because two copies would close
// the same handle.
class CameraOutput : public FrameOutput {
 public:
  CameraOutput(zarn_camera* camera, std::size_t frame_size) : camera_(camera), frame_(frame_size) {}
  ~CameraOutput() override { zarn_camera_close(camera_); }
  CameraOutput(const CameraOutput&) = delete;
  CameraOutput& operator=(const CameraOutput&) = delete;

  std::uint8_t* frame() override { return frame_.data(); }

  // The library stamps frame n with the camera's own count, the same one.
  Result Send(std::uint64_t, std::string* error) override {
    if (zarn_camera_send(camera_, frame_.data(), frame_.size(), 0) == ZARN_OK) return Result::kSent;
    *error = zarn_last_error();
    return Result::kFailed;
  }

  bool Close(std::string* error) override {
    const zarn_status status = zarn_camera_close(camera_);
    // Cleared whether or not closing succeeded, so that the destructor does not pass the closed
    // handle again.
    camera_ = nullptr;
    if (status == ZARN_OK) return true;
    *error = zarn_last_error();
    return false;
  }

 private:
  zarn_camera* camera_;
  std::vector<std::uint8_t> frame_;
};

}  // namespace

std::unique_ptr<FrameOutput> OpenPacketOutput(const FrameSource& source, std::string* error) {
  // Checked before anything is written, so binary packets do not end up on a user's screen.
  if (platform::StandardOutputIsTerminal()) {
    *error = "standard output is a terminal; pipe it into zarn-camera-host, or give --publish";
    return nullptr;
  }
  platform::EnlargeStandardOutputPipe();
  return std::make_unique<PacketOutput>(source);
}

// Opens the camera first and announces it only on success. The rate is rounded by adding half the
// denominator: 24000:1001 gives (24000 + 500) / 1001 = 24. The sum is done in 64 bits because a
// large numerator could overflow 32.
std::unique_ptr<FrameOutput> PublishCamera(const FeedOptions& options, const FrameSource& source,
                                           std::string* error) {
  // A fractional rate (a Y4M stream's 30000:1001) is paced exactly by the
  // feed; the camera announces the nearest whole rate.
  const std::uint32_t fps = static_cast<std::uint32_t>(
      (std::uint64_t{source.rate_numerator()} + source.rate_denominator() / 2) /
      source.rate_denominator());
  zarn_camera* camera = nullptr;
  if (zarn_camera_open(source.width(), source.height(), fps,
                       options.name ? options.name->c_str() : nullptr, ZARN_FORMAT_NV12,
                       &camera) != ZARN_OK) {
    *error = zarn_last_error();
    return nullptr;
  }
  const wchar_t* what = options.source == FeedSource::kTestCard ? L"the test card"
                        : options.input == "-"                  ? L"the frames from standard input"
                                                                : L"the frames of the input";
  // The name is asked from the library, since the options may hold none.
  platform::PrintError(
      L"zarn-feed: the camera \"%ls\" shows %ls (%ux%u at %u fps) until this program ends: press "
      L"Ctrl+C, or close its window.\n",
      platform::Utf8ToWide(zarn_camera_name(camera)).c_str(), what, source.width(), source.height(),
      fps);
  platform::FlushError();
  return std::make_unique<CameraOutput>(camera, Nv12FrameSize(source.width(), source.height()));
}

}  // namespace zarn::tools
