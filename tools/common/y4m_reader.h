// Reading YUV4MPEG2 (Y4M) streams: the stream header and then frames, each a
// "FRAME" line followed by the planes. What ffmpeg's yuv4mpegpipe writes and
// what zarn-capture's Y4M files hold, read by zarn-feed and by our tests.
//
// 8-bit 4:2:0 in any chroma siting (siting is ignored: we never resample),
// 4:2:2, 4:4:4 and mono are understood; other colour spaces are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::tools {

enum class Y4mChroma { k420, k422, k444, kMono };

struct Y4mStreamInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frames per second as a fraction; both 0 when the header gives no rate.
  std::uint32_t rate_numerator = 0;
  std::uint32_t rate_denominator = 0;
  Y4mChroma chroma = Y4mChroma::k420;
};

// Bytes of one frame's planes (Y, then U and V unless mono); chroma sizes
// round up for odd dimensions.
std::size_t Y4mFrameSize(const Y4mStreamInfo& info);

// Parses a stream header line without its newline. Nothing, with the reason in
// *error, when it is not a header we can read.
std::optional<Y4mStreamInfo> ParseY4mHeader(std::string_view line, std::string* error);

// Reads a stream from a file it does not own. Single-threaded.
class Y4mReader {
 public:
  enum class Result { kFrame, kEnd, kShort, kBad };

  explicit Y4mReader(std::FILE* input) : input_(input) {}

  // Reads and parses the stream header; false with the reason in *error.
  bool ReadHeader(std::string* error);

  // The parsed header; valid after ReadHeader succeeded.
  const Y4mStreamInfo& info() const { return info_; }

  // Reads the next frame's planes into `planes` (Y4mFrameSize bytes): kFrame
  // when whole, kEnd when the stream ended cleanly before it, kShort when it
  // ended inside the frame and kBad for a malformed frame line (both with the
  // reason in *error).
  Result ReadFrame(std::uint8_t* planes, std::string* error);

 private:
  // A line up to its newline. False at the end of the input, when the line
  // outgrows `limit` or when the input ends inside it (*partial set then).
  bool ReadLine(std::string* line, std::size_t limit, bool* partial);

  std::FILE* input_;
  Y4mStreamInfo info_;
};

}  // namespace zarn::tools
