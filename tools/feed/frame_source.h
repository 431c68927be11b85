// Where zarn-feed's frames come from: the test card, raw frames of one format,
// or a Y4M stream. Each source hands out whole NV12 frames of one size, or
// says why it cannot; a frame cut short by the end of the input is an error,
// never a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "producer/frame_converter.h"
#include "tools/common/y4m_reader.h"
#include "tools/feed/feed_options.h"

namespace zarn::tools {

class FrameSource {
 public:
  enum class Result { kFrame, kEnd, kError };

  virtual ~FrameSource() = default;

  // Writes the next frame into `nv12` (Nv12FrameSize(width, height) bytes).
  // kEnd when the input ended cleanly between frames; kError with the reason
  // in *error otherwise.
  virtual Result Next(std::uint8_t* nv12, std::string* error) = 0;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The frame rate as a fraction of frames per second.
  std::uint32_t rate_numerator() const { return rate_numerator_; }
  std::uint32_t rate_denominator() const { return rate_denominator_; }

 protected:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t rate_numerator_ = 30;
  std::uint32_t rate_denominator_ = 1;
};

// The producer's name for the planes of a Y4M frame of `chroma`.
producer::PixelFormat Y4mPixelFormat(Y4mChroma chroma);

// The source the options ask for, its input opened and, for Y4M, its header
// read and checked. Nothing, with the reason in *error, when the input cannot
// be opened or its header gives a size or rate the host does not take.
std::unique_ptr<FrameSource> OpenFrameSource(const FeedOptions& options, std::string* error);

}  // namespace zarn::tools
