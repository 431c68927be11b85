// The Y4M reader: header tokens, frame lines and planes, read through stdio so
// that a pipe and a file behave alike.
#include "tools/common/y4m_reader.h"

#include <charconv>

namespace zarn::tools {
namespace {

// Turns a byte stream into a parsed header and then raw planes. ReadHeader takes one line and
// hands it to ParseY4mHeader; on success the result is kept, and from then on it fixes how many
// bytes ReadFrame takes after each frame line. ReadHeader therefore has to succeed before the
// first ReadFrame. All reading advances the one shared file position, and nothing is ever pushed
// back.
constexpr std::string_view kStreamMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";
// Bounds the memory a line can take when the input has no newline, such as a binary file given by
// mistake.
constexpr std::size_t kLineLimit = 4096;

// The whole text must be a number: "2x" leaves a rest and "-2" does not parse as unsigned. *value
// may be overwritten even on failure ("2x" stores 2), so callers must not use it then.
bool ParseNumber(std::string_view text, std::uint32_t* value) {
  const char* end = text.data() + text.size();
  const auto [rest, code] = std::from_chars(text.data(), end, *value);
  return code == std::errc() && rest == end && !text.empty();
}

// Names are matched whole, so "420p10" is not taken for 8-bit "420".
std::optional<Y4mChroma> ParseChroma(std::string_view text) {
  if (text == "420jpeg" || text == "420paldv" || text == "420mpeg2" || text == "420") {
    return Y4mChroma::k420;
  }
  if (text == "422") return Y4mChroma::k422;
  if (text == "444") return Y4mChroma::k444;
  if (text == "mono") return Y4mChroma::kMono;
  return std::nullopt;
}

}  // namespace

std::size_t Y4mFrameSize(const Y4mStreamInfo& info) {
  const std::size_t luma = std::size_t{info.width} * info.height;
  // Rounds up, so width 321 gives 161 chroma columns. Widening before the addition keeps the
  // largest 32-bit width from wrapping to 0.
  const std::size_t half_width = (std::size_t{info.width} + 1) / 2;
  const std::size_t half_height = (std::size_t{info.height} + 1) / 2;
  switch (info.chroma) {
    case Y4mChroma::k420: return luma + 2 * half_width * half_height;
    case Y4mChroma::k422: return luma + 2 * half_width * info.height;
    case Y4mChroma::k444: return 3 * luma;
    case Y4mChroma::kMono: return luma;
  }
  return luma;
}

std::optional<Y4mStreamInfo> ParseY4mHeader(std::string_view line, std::string* error) {
  if (line.substr(0, kStreamMagic.size()) != kStreamMagic ||
      (line.size() > kStreamMagic.size() && line[kStreamMagic.size()] != ' ')) {
    *error = "not a Y4M stream (no YUV4MPEG2 header)";
    return std::nullopt;
  }
  Y4mStreamInfo info;
  std::string_view rest = line.substr(kStreamMagic.size());
  while (!rest.empty()) {
    // Skips runs of spaces; when only trailing spaces are left, the header is done.
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest = rest.substr(start);
    const std::size_t end = rest.find(' ');
    const std::string_view token = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The token has at least one character, so token[0] exists; a lone "W" gives an empty value,
    // which ParseNumber refuses.
    const std::string_view value = token.substr(1);
    switch (token[0]) {
      case 'W':
        if (!ParseNumber(value, &info.width) || info.width == 0) {
          *error = "bad Y4M width '" + std::string(value) + "'";
          return std::nullopt;
        }
        break;
      case 'H':
        if (!ParseNumber(value, &info.height) || info.height == 0) {
          *error = "bad Y4M height '" + std::string(value) + "'";
          return std::nullopt;
        }
        break;
      case 'F': {
        // "30000:1001" splits into numerator 30000 and denominator 1001; without a colon, or with
        // a zero on either side, the header is refused.
        const std::size_t colon = value.find(':');
        if (colon == std::string_view::npos ||
            !ParseNumber(value.substr(0, colon), &info.rate_numerator) ||
            !ParseNumber(value.substr(colon + 1), &info.rate_denominator) ||
            info.rate_numerator == 0 || info.rate_denominator == 0) {
          *error = "bad Y4M frame rate '" + std::string(value) + "'";
          return std::nullopt;
        }
        break;
      }
      case 'C': {
        const auto chroma = ParseChroma(value);
        if (!chroma) {
          *error = "unsupported Y4M colour space 'C" + std::string(value) +
                   "' (8-bit 420, 422, 444 or mono only)";
          return std::nullopt;
        }
        info.chroma = *chroma;
        break;
      }
      default:
        // Interlacing, aspect ratio and extensions change nothing we do.
        break;
    }
  }
  // Explicit zeros were refused above, so a zero here means the token never appeared.
  if (info.width == 0 || info.height == 0) {
    *error = "Y4M header without width or height";
    return std::nullopt;
  }
  return info;
}

bool Y4mReader::ReadLine(std::string* line, std::size_t limit, bool* partial) {
  line->clear();
  *partial = false;
  for (;;) {
    // Kept as an int so that the byte 0xFF is not mistaken for EOF.
    const int c = std::getc(input_);
    if (c == EOF) {
      *partial = !line->empty();
      return false;
    }
    if (c == '\n') return true;
    // Tested after the newline check, so a line of exactly `limit` characters is still accepted.
    if (line->size() == limit) {
      *partial = true;
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
}

bool Y4mReader::ReadHeader(std::string* error) {
  std::string line;
  bool partial = false;
  if (!ReadLine(&line, kLineLimit, &partial)) {
    *error = partial ? "not a Y4M stream (no complete header line)" : "empty Y4M input";
    return false;
  }
  auto info = ParseY4mHeader(line, error);
  if (!info) return false;
  // Stored only after a full parse, so a failed header leaves the previous info unchanged.
  info_ = *info;
  return true;
}

Y4mReader::Result Y4mReader::ReadFrame(std::uint8_t* planes, std::string* error) {
  std::string line;
  bool partial = false;
  if (!ReadLine(&line, kLineLimit, &partial)) {
    // The input ended exactly between two frames, which is the normal end.
    if (!partial) return Result::kEnd;
    *error = "Y4M stream ends inside a FRAME line";
    return Result::kShort;
  }
  // Parameters after "FRAME " are accepted and ignored, while "FRAMES" is refused.
  if (line.substr(0, kFrameMagic.size()) != kFrameMagic ||
      (line.size() > kFrameMagic.size() && line[kFrameMagic.size()] != ' ')) {
    *error = "bad Y4M frame header '" + line.substr(0, 32) + "'";
    return Result::kBad;
  }
  const std::size_t size = Y4mFrameSize(info_);
  // The planes are taken by byte count, so newline bytes inside them are harmless. On a short
  // read, the buffer already holds the bytes that did arrive.
  const std::size_t read = std::fread(planes, 1, size, input_);
  if (read != size) {
    *error =
        "short input frame: " + std::to_string(read) + " of " + std::to_string(size) + " bytes";
    return Result::kShort;
  }
  return Result::kFrame;
}

}  // namespace zarn::tools
