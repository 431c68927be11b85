// The Y4M reader: headers it understands and refuses, frame sizes per chroma
// layout, and frames read whole, cut short or malformed.
#include "tools/common/y4m_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace zarn::tools {
namespace {

// Exercises header parsing directly on strings, and the reader on temporary files built from byte
// strings. Most tests are tables whose rows pair an input with the expected fields, or with the
// result and a fragment of the error text. The files close themselves through the smart pointer,
// because the reader does not own its input; each file must therefore outlive the reader that uses
// it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous file holding `bytes`, positioned at its start.
File MemoryFile(const std::string& bytes) {
  // tmpfile can return null. The write and the rewind are skipped then, and unique_ptr does not
  // call its deleter on null.
  File file(std::tmpfile());
  if (file && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  // Stdio requires a reposition between writing and reading the same stream, and this one also
  // puts the reader at the first byte.
  if (file) std::rewind(file.get());
  return file;
}

TEST(Y4mHeaderTest, ParsesWhatWeUnderstand) {
  struct Case {
    const char* line;
    std::uint32_t width, height, numerator, denominator;
    Y4mChroma chroma;
  };
  // Besides plain headers, the rows cover height before width, a missing rate (left at 0 and 0), a
  // missing colour space (4:2:0), doubled and trailing spaces, and tokens the parser ignores, such
  // as Ip, A1:1 and XYSCSS.
  const Case kCases[] = {
      {"YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 1280, 720, 30, 1,
       Y4mChroma::k420},
      {"YUV4MPEG2 W320 H240 F30000:1001 C420mpeg2", 320, 240, 30000, 1001, Y4mChroma::k420},
      {"YUV4MPEG2 W322 H242 F25:1 C420paldv", 322, 242, 25, 1, Y4mChroma::k420},
      {"YUV4MPEG2 W2 H2 F1:1 C420", 2, 2, 1, 1, Y4mChroma::k420},
      {"YUV4MPEG2 H10 W12", 12, 10, 0, 0, Y4mChroma::k420},
      {"YUV4MPEG2 W640 H480 F60:1 C422", 640, 480, 60, 1, Y4mChroma::k422},
      {"YUV4MPEG2 W641 H481 F60:1 C444 It", 641, 481, 60, 1, Y4mChroma::k444},
      {"YUV4MPEG2  W8  H6 Cmono ", 8, 6, 0, 0, Y4mChroma::kMono},
  };
  for (const Case& c : kCases) {
    std::string error;
    const auto info = ParseY4mHeader(c.line, &error);
    ASSERT_TRUE(info) << c.line << ": " << error;
    EXPECT_EQ(info->width, c.width) << c.line;
    EXPECT_EQ(info->height, c.height) << c.line;
    EXPECT_EQ(info->rate_numerator, c.numerator) << c.line;
    EXPECT_EQ(info->rate_denominator, c.denominator) << c.line;
    EXPECT_EQ(info->chroma, c.chroma) << c.line;
  }
}

TEST(Y4mHeaderTest, RefusesWhatWeDoNotUnderstandWithAReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
  // The rows follow the parser's exits: the magic and the character after it, then missing
  // dimensions, then bad values token by token. "W2 H" has an empty height, and "F30" lacks the
  // colon. In the last three rows the size is good, so only the colour space can be the cause.
  const Case kCases[] = {
      {"", "not a Y4M stream"},
      {"YUV4MPEG W2 H2", "not a Y4M stream"},
      {"YUV4MPEG2X W2 H2", "not a Y4M stream"},
      {"YUV4MPEG2 W2", "without width or height"},
      {"YUV4MPEG2 H2", "without width or height"},
      {"YUV4MPEG2 W0 H2", "bad Y4M width"},
      {"YUV4MPEG2 W-2 H2", "bad Y4M width"},
      {"YUV4MPEG2 W2x H2", "bad Y4M width"},
      {"YUV4MPEG2 W2 H", "bad Y4M height"},
      {"YUV4MPEG2 W2 H2 F30", "bad Y4M frame rate"},
      {"YUV4MPEG2 W2 H2 F30:0", "bad Y4M frame rate"},
      {"YUV4MPEG2 W2 H2 F0:1", "bad Y4M frame rate"},
      {"YUV4MPEG2 W2 H2 C420p10", "unsupported Y4M colour space 'C420p10'"},
      {"YUV4MPEG2 W2 H2 C444alpha", "unsupported Y4M colour space"},
      {"YUV4MPEG2 W2 H2 C411", "unsupported Y4M colour space"},
  };
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_FALSE(ParseY4mHeader(c.line, &error)) << c.line;
    // Only a fragment is compared, so the rest of a message can be reworded without breaking the
    // row.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " gave: " << error;
  }
}

TEST(Y4mHeaderTest, FrameSizesFollowTheChromaLayout) {
  struct Case {
    std::uint32_t width, height;
    Y4mChroma chroma;
    std::size_t size;
  };
  // The odd sizes check the rounding. 321x241 has 77361 luma bytes and two chroma planes of 161 x
  // 121. In 4:2:2 only the width is halved, so 321x3 keeps all 3 chroma rows.
  constexpr Case kCases[] = {
      {320, 240, Y4mChroma::k420, 115200}, {321, 241, Y4mChroma::k420, 77361 + 2 * 161 * 121},
      {320, 240, Y4mChroma::k422, 153600}, {321, 3, Y4mChroma::k422, 963 + 2 * 161 * 3},
      {320, 240, Y4mChroma::k444, 230400}, {320, 240, Y4mChroma::kMono, 76800},
  };
  for (const Case& c : kCases) {
    Y4mStreamInfo info;
    info.width = c.width;
    info.height = c.height;
    info.chroma = c.chroma;
    EXPECT_EQ(Y4mFrameSize(info), c.size) << c.width << "x" << c.height;
  }
}

TEST(Y4mReaderTest, ReadsFramesWithAndWithoutParametersUntilTheEnd) {
  std::string stream = "YUV4MPEG2 W4 H2 F30:1 C420jpeg\n";
  stream += "FRAME\n";
  // The tenth byte, 0x0A, is a newline, so this frame also shows that planes are read by size and
  // not by line.
  stream += std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 12);
  // Frame parameters after the space must not disturb the planes that follow.
  stream += "FRAME Ixyz\n";
  stream += std::string(12, '\x7F');
  File file = MemoryFile(stream);
  Y4mReader reader(file.get());
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error;
  EXPECT_EQ(reader.info().width, 4u);
  // 4x2 in 4:2:0: 8 luma bytes, then 2 of U and 2 of V.
  std::vector<std::uint8_t> planes(14, 0xA5);
  ASSERT_EQ(reader.ReadFrame(planes.data(), &error), Y4mReader::Result::kFrame) << error;
  // The buffer is two bytes longer than the 12-byte frame; the untouched 0xA5 pair shows that the
  // read stopped at the frame's end.
  EXPECT_EQ(planes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xA5, 0xA5}));
  ASSERT_EQ(reader.ReadFrame(planes.data(), &error), Y4mReader::Result::kFrame) << error;
  EXPECT_EQ(planes[0], 0x7F);
  EXPECT_EQ(planes[11], 0x7F);
  EXPECT_EQ(planes[12], 0xA5) << "wrote past the frame";
  // The stream stops right after the second frame's planes, so the next call finds no bytes at all
  // and reports a clean end, not a short frame.
  EXPECT_EQ(reader.ReadFrame(planes.data(), &error), Y4mReader::Result::kEnd);
}

TEST(Y4mReaderTest, ReportsStreamsCutShortOrMalformed) {
  struct Case {
    const char* label;
    std::string frames;
    Y4mReader::Result result;
    const char* reason;
  };
  // A 4x2 frame in 4:2:0 takes 12 bytes, so 11 is one short. "FRA" ends without a newline and
  // counts as cut short, while "FRAMES" and "hello" are complete lines and count as malformed.
  const Case kCases[] = {
      {"planes cut short", "FRAME\n" + std::string(11, 'x'), Y4mReader::Result::kShort,
       "short input frame: 11 of 12 bytes"},
      {"no planes at all", "FRAME\n", Y4mReader::Result::kShort, "0 of 12 bytes"},
      {"frame line cut short", "FRA", Y4mReader::Result::kShort, "inside a FRAME line"},
      {"wrong frame magic", "FRAMES\n" + std::string(12, 'x'), Y4mReader::Result::kBad,
       "bad Y4M frame header"},
      {"garbage", "hello\n", Y4mReader::Result::kBad, "bad Y4M frame header 'hello'"},
  };
  for (const Case& c : kCases) {
    // The header has no C token, so the default 4:2:0 sets the frame size.
    std::string stream = "YUV4MPEG2 W4 H2 F30:1\n" + c.frames;
    File file = MemoryFile(stream);
    Y4mReader reader(file.get());
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&error)) << c.label;
    std::vector<std::uint8_t> planes(12);
    EXPECT_EQ(reader.ReadFrame(planes.data(), &error), c.result) << c.label;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << " gave: " << error;
  }
}

TEST(Y4mReaderTest, RefusesInputWithoutACompleteHeader) {
  struct Case {
    std::string input;
    const char* reason;
  };
  // The second row would parse if it ended in a newline; the missing newline alone makes it
  // incomplete. The 5000 characters pass the 4096 limit before their newline comes. "P6" is a
  // complete line, so it gets as far as the magic check.
  const Case kCases[] = {
      {"", "empty Y4M input"},
      {"YUV4MPEG2 W4 H2", "no complete header line"},
      {std::string(5000, 'Y') + "\n", "no complete header line"},
      {"P6\n320 240\n", "not a Y4M stream"},
  };
  for (const Case& c : kCases) {
    File file = MemoryFile(c.input);
    Y4mReader reader(file.get());
    std::string error;
    EXPECT_FALSE(reader.ReadHeader(&error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.reason << " gave: " << error;
  }
}

}  // namespace
}  // namespace zarn::tools
