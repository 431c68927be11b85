// Where zarn-feed's frames go: as packets on standard output, for a
// zarn-camera-host reading the pipe, or into a camera zarn-feed publishes
// itself through the producer library (--publish).
//
// Either way a frame goes out only once it is whole, numbered from 0 and
// stamped with its time at the source's rate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/feed/feed_options.h"
#include "tools/feed/frame_source.h"

namespace zarn::tools {

class FrameOutput {
 public:
  enum class Result {
    kSent,
    kGone,    // the reader of the pipe has gone: the feed ends quietly
    kFailed,  // with the reason in *error
  };

  virtual ~FrameOutput() = default;

  // The NV12 buffer the next frame is to be written into.
  virtual std::uint8_t* frame() = 0;

  // Sends the frame in the buffer as frame `index`.
  virtual Result Send(std::uint64_t index, std::string* error) = 0;

  // Ends the output; false with the reason in *error when it did not end
  // cleanly.
  virtual bool Close(std::string* error) = 0;
};

// Packets for a host on standard output, which must not be a terminal.
std::unique_ptr<FrameOutput> OpenPacketOutput(const FrameSource& source, std::string* error);

// The camera published from this process in the source's size, at its rate
// rounded to whole frames per second, under the options' name. Once it is
// published, says so on standard error and how to stop it.
std::unique_ptr<FrameOutput> PublishCamera(const FeedOptions& options, const FrameSource& source,
                                           std::string* error);

}  // namespace zarn::tools
