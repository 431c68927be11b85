// The three frame sources and the choice between them.
#include "tools/feed/frame_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/binary_streams.h"
#include "protocol/video_mode.h"
#include "tools/common/y4m_reader.h"
#include "tools/feed/test_card.h"

namespace zarn::tools {
namespace {

// An input file, closed on destruction unless it is standard input.
class Input {
 public:
  // A copy would lead to the same file being closed twice.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  explicit Input(std::FILE* file) : file_(file) {}
  ~Input() {
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// Turns a path into an owned file, or returns null with the path and the reason in *error. A
// single dash means standard input, which Input leaves open.
std::unique_ptr<Input> OpenInput(const std::string& path, std::string* error) {
  if (path == "-") return std::make_unique<Input>(stdin);
  std::string reason;
  std::FILE* file = platform::OpenInputFile(path, &reason);
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + reason;
    return nullptr;
  }
  return std::make_unique<Input>(file);
}

// Reads a whole frame of `size` bytes. kEnd when the input ends before its
// first byte, kError when it ends (or fails) inside it.
FrameSource::Result ReadFrame(std::FILE* file, std::uint8_t* frame, std::size_t size,
                              std::string* error) {
  // Reading in elements of one byte makes the result a byte count, so a cut frame can be reported
  // exactly: 100000 bytes of a 320x240 NV12 frame give "100000 of 115200 bytes".
  const std::size_t read = std::fread(frame, 1, size, file);
  if (read == size) return FrameSource::Result::kFrame;
  // Zero bytes alone do not prove a clean end, because a failed read can also return none; the
  // error flag tells them apart.
  if (read == 0 && !std::ferror(file)) return FrameSource::Result::kEnd;
  if (std::ferror(file)) {
    *error = std::string("cannot read the input: ") + std::strerror(errno);
  } else {
    *error =
        "short input frame: " + std::to_string(read) + " of " + std::to_string(size) + " bytes";
  }
  return FrameSource::Result::kError;
}

// Has no end and cannot fail, so only --frames or the output stops a feed that uses it. The rate
// denominator keeps its default of 1.
class TestCardSource : public FrameSource {
 public:
  TestCardSource(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    width_ = width;
    height_ = height;
    rate_numerator_ = fps;
  }

  Result Next(std::uint8_t* nv12, std::string*) override {
    // The counter starts at 0 and advances once per call, in step with the index main passes to
    // Send, so the number drawn is the number sent.
    DrawTestCard(next_++, nv12, width_, height_);
    return Result::kFrame;
  }

 private:
  std::uint64_t next_ = 0;
};

// Raw input has no header, so size, rate and format all come from the options. A wrong size goes
// unnoticed until the input ends inside a frame.
class RawSource : public FrameSource {
 public:
  RawSource(std::unique_ptr<Input> input, producer::PixelFormat format, const FeedOptions& options)
      : input_(std::move(input)), converter_(format, options.mode.width, options.mode.height) {
    width_ = options.mode.width;
    height_ = options.mode.height;
    rate_numerator_ = options.mode.fps;
  }

  Result Next(std::uint8_t* nv12, std::string* error) override {
    // NV12 goes straight into the packet's payload: nothing to convert.
    if (converter_.format() == producer::PixelFormat::kNv12) {
      return ReadFrame(input_->get(), nv12, Nv12FrameSize(width_, height_), error);
    }
    // The size is the same on every call, so only the first one allocates.
    frame_.resize(producer::FrameSize(converter_.format(), width_, height_));
    const Result result = ReadFrame(input_->get(), frame_.data(), frame_.size(), error);
    // Only a whole frame is converted; after an end or an error the caller's buffer is left as it
    // was.
    if (result == Result::kFrame) converter_.Convert(frame_.data(), 0, nv12);
    return result;
  }

 private:
  std::unique_ptr<Input> input_;
  producer::FrameConverter converter_;
  std::vector<std::uint8_t> frame_;
};

// Set up in two steps, because reading the header can fail: Open must succeed before Next is
// called, since it sizes the planes and creates the converter.
class Y4mSource : public FrameSource {
 public:
  explicit Y4mSource(std::unique_ptr<Input> input)
      : input_(std::move(input)), reader_(input_->get()) {}

  // Reads the header and takes size and rate from it, --width, --height and
  // --fps from the options having the last word on the rate and being checked
  // against the size.
  bool Open(const FeedOptions& options, std::string* error) {
    if (!reader_.ReadHeader(error)) return false;
    const Y4mStreamInfo& info = reader_.info();
    width_ = info.width;
    height_ = info.height;
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    if (!IsSupportedFrameSize(width_, height_)) {
      *error = "bad size " + size +
               " in the Y4M header: width and height must be even and within 320x240 to "
               "3840x2160";
      return false;
    }
    // Frames are not scaled, so a size that differs from the header is refused. The default size
    // does not count as given and is not compared.
    if (options.size_given && (options.mode.width != width_ || options.mode.height != height_)) {
      *error = "the Y4M stream is " + size + ", not the " + std::to_string(options.mode.width) +
               "x" + std::to_string(options.mode.height) + " given";
      return false;
    }
    if (options.fps_given) {
      rate_numerator_ = options.mode.fps;
      rate_denominator_ = 1;
    } else if (info.rate_numerator != 0) {
      rate_numerator_ = info.rate_numerator;
      rate_denominator_ = info.rate_denominator;
      // Compares without dividing, so fractions stay exact: 60000:1001 passes because 60000 is not
      // above 60060, while 1:2 and 61:1 are refused. A zero denominator is refused too, which
      // later divisions rely on. The 64-bit product cannot overflow.
      if (std::uint64_t{rate_numerator_} < rate_denominator_ ||
          std::uint64_t{rate_numerator_} > std::uint64_t{rate_denominator_} * 60) {
        *error = "the Y4M frame rate " + std::to_string(rate_numerator_) + ":" +
                 std::to_string(rate_denominator_) +
                 " is outside 1 to 60 frames per second; give --fps";
        return false;
      }
    }
    planes_.resize(Y4mFrameSize(info));
    // Created only here because the plane layout is known once the header has been read.
    converter_.emplace(Y4mPixelFormat(info.chroma), width_, height_);
    return true;
  }

  Result Next(std::uint8_t* nv12, std::string* error) override {
    switch (reader_.ReadFrame(planes_.data(), error)) {
      case Y4mReader::Result::kFrame:
        converter_->Convert(planes_.data(), 0, nv12);
        return Result::kFrame;
      case Y4mReader::Result::kEnd: return Result::kEnd;
      // A cut frame and a malformed one both end the feed as errors; the reader was given *error
      // for the reason.
      case Y4mReader::Result::kShort:
      case Y4mReader::Result::kBad: break;
    }
    return Result::kError;
  }

 private:
  // Declared before the reader, which is built from its file: members are created in this order
  // and destroyed in reverse, so the file outlives the reader.
  std::unique_ptr<Input> input_;
  Y4mReader reader_;
  std::vector<std::uint8_t> planes_;
  std::optional<producer::FrameConverter> converter_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenFrameSource(const FeedOptions& options, std::string* error) {
  if (options.source == FeedSource::kTestCard) {
    return std::make_unique<TestCardSource>(options.mode.width, options.mode.height,
                                            options.mode.fps);
  }
  auto input = OpenInput(options.input, error);
  if (!input) return nullptr;
  if (options.source == FeedSource::kRaw) {
    return std::make_unique<RawSource>(std::move(input), options.raw_format, options);
  }
  auto source = std::make_unique<Y4mSource>(std::move(input));
  // On failure the source is destroyed on return, and its input file is closed with it.
  if (!source->Open(options, error)) return nullptr;
  return source;
}

producer::PixelFormat Y4mPixelFormat(Y4mChroma chroma) {
  switch (chroma) {
    case Y4mChroma::k422: return producer::PixelFormat::kI422;
    case Y4mChroma::k444: return producer::PixelFormat::kI444;
    case Y4mChroma::kMono: return producer::PixelFormat::kY800;
    case Y4mChroma::k420: break;
  }
  // Reached for 4:2:0; standing after the switch, it also gives every path a return value.
  return producer::PixelFormat::kI420;
}

}  // namespace zarn::tools
