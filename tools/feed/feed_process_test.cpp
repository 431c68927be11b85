// zarn-feed run as a real process: the packets it writes, from each source, and
// how it refuses bad input without writing half a packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/frame_intake.h"
#include "protocol/video_mode.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"

namespace zarn::tools {
namespace {

using zarn::testing::ChildProcess;
using zarn::testing::TemporaryFolder;

// A whole packet copied out of the output. header.size equals payload.size(), because Split keeps
// no packet with fewer bytes than its header promises.
struct Packet {
  FramePacketHeader header;
  std::vector<std::uint8_t> payload;
};

// What one run left behind. When the feed wrote nothing but whole packets, trailing is 0; a
// half-written packet or foreign bytes show up there and not in packets.
struct FeedRun {
  int exit_code;
  std::string error;
  std::vector<Packet> packets;
  std::size_t trailing;  // bytes after the last whole packet
};

// Splits a packet stream; stops at the first bad header.
FeedRun Split(int exit_code, std::string error, const std::string& output) {
  FeedRun run{exit_code, std::move(error), {}, 0};
  std::size_t at = 0;
  // at never passes output.size(), so the unsigned subtraction cannot wrap, and with a whole
  // header left the one below cannot either.
  while (output.size() - at >= sizeof(FramePacketHeader)) {
    Packet packet;
    // Packets follow each other without padding, so a header can start at any offset, such as 19
    // after a 3-byte payload; copying it avoids a misaligned read.
    std::memcpy(&packet.header, output.data() + at, sizeof(packet.header));
    if (packet.header.magic != kPacketMagic ||
        output.size() - at - sizeof(packet.header) < packet.header.size) {
      break;
    }
    const auto* payload =
        reinterpret_cast<const std::uint8_t*>(output.data() + at + sizeof(packet.header));
    packet.payload.assign(payload, payload + packet.header.size);
    at += sizeof(packet.header) + packet.header.size;
    run.packets.push_back(std::move(packet));
  }
  run.trailing = output.size() - at;
  return run;
}

// Runs the feed as a child process and reduces its output to a FeedRun. gtest builds a new fixture
// for each test, so each has a folder of its own.
class FeedProcessTest : public ::testing::Test {
 protected:
  // zarn-feed with these arguments, standard input left open and empty.
  static FeedRun Feed(const std::vector<std::string>& arguments) {
    ChildProcess feed(ZARN_FEED_PATH, arguments, {}, true);
    // Wait has its own statement because the arguments of one call are evaluated in no fixed
    // order; error() and output() are read after the child has ended.
    const int code = feed.Wait();
    return Split(code, feed.error(), feed.output());
  }

  // zarn-feed with these arguments reading `input` on its standard input.
  FeedRun FeedFromStandardInput(const std::string& input, std::vector<std::string> arguments) {
    const std::string path = WriteFile("stdin", input);
    // sh takes the word after the script as $0 and the rest as "$@", so the feed's arguments pass
    // through unsplit. exec puts the feed in the shell's place, which makes the exit code the
    // feed's own. The path stands in single quotes and so must not contain one.
    arguments.insert(arguments.begin(),
                     {"-c", "exec \"$0\" \"$@\" < '" + path + "'", ZARN_FEED_PATH});
    ChildProcess shell("/bin/sh", arguments, {}, true);
    const int code = shell.Wait();
    return Split(code, shell.error(), shell.output());
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.path() + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a child opens it. A second call with the same name replaces the contents.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  TemporaryFolder folder_;
};

// The expected payload of a frame, drawn by the DrawTestCard that the feed's source also calls, so
// a mismatch means wrong numbering or damaged bytes.
std::vector<std::uint8_t> Card(std::uint64_t number, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> frame(Nv12FrameSize(width, height));
  DrawTestCard(number, frame.data(), width, height);
  return frame;
}

// A frame of `pixel` repeated to fill `size` bytes.
std::string Repeat(const std::string& pixel, std::size_t size) {
  // pixel must not be empty, or the loop would not end. The last copy may run past size and is
  // then cut: 4 bytes repeated into 6 give one and a half copies.
  std::string frame;
  frame.reserve(size);
  while (frame.size() < size) frame += pixel;
  frame.resize(size);
  return frame;
}

// The second header promises 3 bytes and only 2 follow, so just the first packet counts. A header
// is 16 bytes, which leaves 16 + 2 as trailing.
TEST(FeedProcessTestSplit, SeesPacketsAndTrailingBytes) {
  std::string stream;
  const FramePacketHeader header{kPacketMagic, 3, 9};
  stream.append(reinterpret_cast<const char*>(&header), sizeof(header));
  stream += "abc";
  stream.append(reinterpret_cast<const char*>(&header), sizeof(header));
  stream += "ab";
  const FeedRun run = Split(0, "", stream);
  ASSERT_EQ(run.packets.size(), 1u);
  EXPECT_EQ(run.packets[0].header.timestamp, 9u);
  EXPECT_EQ(run.trailing, 18u);
}

// 322x242 is even, but its chroma is 161 by 121, odd both ways, so rounding mistakes in plane
// sizes would show. A payload is 322 * 242 * 3 / 2 = 116886 bytes.
TEST_F(FeedProcessTest, TestCardFramesAreNumberedTimedAndExact) {
  const FeedRun run =
      Feed({"--fast", "--frames", "40", "--width", "322", "--height", "242", "--fps", "25"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.trailing, 0u);
  ASSERT_EQ(run.packets.size(), 40u);
  for (std::uint32_t i = 0; i < run.packets.size(); ++i) {
    const Packet& packet = run.packets[i];
    EXPECT_EQ(packet.header.size, Nv12FrameSize(322, 242)) << i;
    // Time counts in units of which 10000000 make a second: at 25 fps frame 39 is stamped
    // 15600000.
    EXPECT_EQ(packet.header.timestamp, std::uint64_t{i} * 10000000 / 25) << i;
    EXPECT_EQ(DecodeFrameStamp(packet.payload.data(), 322, 242), i) << i;
    EXPECT_TRUE(packet.payload == Card(i, 322, 242)) << "frame " << i << " is not the card";
  }
}

TEST_F(FeedProcessTest, DefaultsTo1080pAt30) {
  const FeedRun run = Feed({"--fast", "--frames", "3"});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.packets.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.packets[i].header.size, Nv12FrameSize(1920, 1080));
    EXPECT_EQ(run.packets[i].header.timestamp, std::uint64_t{i} * 10000000 / 30);
    EXPECT_EQ(DecodeFrameStamp(run.packets[i].payload.data(), 1920, 1080), i);
  }
}

TEST_F(FeedProcessTest, PacedOutputCarriesTheSamePackets) {
  const FeedRun run = Feed({"--frames", "4", "--fps", "60", "--width", "320", "--height", "240"});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.packets.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The product is divided, not a rounded step added up: frame 3 is 30000000 / 60 = 500000,
    // while three steps of 166666 would give 499998.
    EXPECT_EQ(run.packets[i].header.timestamp, std::uint64_t{i} * 10000000 / 60);
    EXPECT_TRUE(run.packets[i].payload == Card(i, 320, 240)) << i;
  }
}

// Each case must fail before the first packet. A lone --width or --height is paired with the
// default for the other, hence 3842x1080 and 1920x200 in the messages.
TEST_F(FeedProcessTest, BadArgumentsExitOneWithAMessageAndNoOutput) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case kCases[] = {
      {{"--width", "321", "--height", "240"},
       "zarn-feed: bad size 321x240: width and height must be even and within 320x240 to "
       "3840x2160\n"},
      {{"--width", "3842"}, "zarn-feed: bad size 3842x1080"},
      {{"--height", "200"}, "zarn-feed: bad size 1920x200"},
      {{"--format", "h264"}, "zarn-feed: unknown format 'h264'"},
      {{"--fps", "0"}, "zarn-feed: bad value '0' for --fps"},
      {{"--fps", "61"}, "zarn-feed: bad value '61' for --fps"},
      {{"--frames", "0"}, "zarn-feed: bad value '0' for --frames: a whole number above 0\n"},
      {{"--bogus"}, "zarn-feed: unknown option '--bogus'\n\nUsage: zarn-feed"},
      {{"--input", "/nonexistent/file", "--format", "nv12"},
       "zarn-feed: cannot open /nonexistent/file: No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    const FeedRun run = Feed(c.arguments);
    EXPECT_EQ(run.exit_code, 1) << c.message;
    // Only as much as the case spells out is compared, so a message may be just the start of the
    // text. If the error is shorter, substr yields all of it and the comparison fails.
    EXPECT_EQ(run.error.substr(0, std::strlen(c.message)), c.message);
    EXPECT_TRUE(run.packets.empty()) << c.message;
    EXPECT_EQ(run.trailing, 0u) << c.message;
  }
}

TEST_F(FeedProcessTest, HelpGoesToStandardOutput) {
  ChildProcess feed(ZARN_FEED_PATH, {"--help"}, {}, true);
  EXPECT_EQ(feed.Wait(), 0);
  EXPECT_NE(feed.output().find("Usage: zarn-feed"), std::string::npos);
}

// Feeds two frames of one colour in each format and samples the NV12 that comes out. The expected
// 146, 53, 193 are that orange in BT.601 limited range: Y = 16 + 219 * (0.299 + 0.587 * 128 / 255)
// = 146. With red and blue swapped Y would be about 105.
TEST_F(FeedProcessTest, EachRawFormatConvertsAKnownColour) {
  struct Case {
    const char* format;
    // Built with an explicit length, since a zero byte would end a plain C string early: bgr24
    // starts with one. In yuyv four bytes hold two pixels, as Y U Y V.
    std::string pixels;  // repeated over the frame
    // Doubled to stay whole for 4:2:0, where a pixel takes 1.5 bytes and the value is 3. An rgb24
    // frame is 77924 * 6 / 2 = 233772 bytes.
    std::size_t bytes_per_pixel_times_two;
    int y, u, v;
  };
  // Orange (255, 128, 0): a swap of red and blue turns it blue-ish.
  const Case kCases[] = {
      {"rgb24", std::string("\xFF\x80\x00", 3), 6, 146, 53, 193},
      {"bgr24", std::string("\x00\x80\xFF", 3), 6, 146, 53, 193},
      {"rgba", std::string("\xFF\x80\x00\xFF", 4), 8, 146, 53, 193},
      {"yuyv", std::string("\x92\x35\x92\xC1", 4), 4, 146, 53, 193},
      {"i420", "", 3, 146, 53, 193},
      {"nv12", "", 3, 146, 53, 193},
  };
  constexpr std::uint32_t kWidth = 322, kHeight = 242;
  constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
  for (const Case& c : kCases) {
    std::string frame;
    if (std::string(c.format) == "i420") {
      frame = std::string(kPixels, '\x92') + std::string(kPixels / 4, '\x35') +
              std::string(kPixels / 4, '\xC1');
    } else if (std::string(c.format) == "nv12") {
      frame = std::string(kPixels, '\x92') + Repeat("\x35\xC1", kPixels / 2);
    } else {
      frame = Repeat(c.pixels, kPixels * c.bytes_per_pixel_times_two / 2);
    }
    const std::string path = WriteFile(std::string(c.format) + ".raw", frame + frame);
    const FeedRun run = Feed({"--fast", "--input", path, "--format", c.format, "--width", "322",
                              "--height", "242", "--fps", "10"});
    EXPECT_EQ(run.exit_code, 0) << c.format << ": " << run.error;
    ASSERT_EQ(run.packets.size(), 2u) << c.format;
    for (std::uint32_t i = 0; i < 2; ++i) {
      const Packet& packet = run.packets[i];
      ASSERT_EQ(packet.header.size, Nv12FrameSize(kWidth, kHeight)) << c.format;
      EXPECT_EQ(packet.header.timestamp, i * 1000000u) << c.format;
      for (std::size_t at = 0; at < kPixels; at += 997) {
        EXPECT_NEAR(packet.payload[at], c.y, 2) << c.format << " luma " << at;
      }
      // Chroma follows the luma as U V pairs. The step of 998 is even, so at stays on a U byte and
      // at + 1 is its V.
      for (std::size_t at = kPixels; at < packet.payload.size(); at += 2 * 499) {
        EXPECT_NEAR(packet.payload[at], c.u, 2) << c.format << " U " << at;
        EXPECT_NEAR(packet.payload[at + 1], c.v, 2) << c.format << " V " << at;
      }
    }
  }
}

TEST_F(FeedProcessTest, RawFramesFromStandardInputArriveByteExact) {
  constexpr std::size_t kSize = Nv12FrameSize(320, 240);
  std::string input;
  for (std::size_t frame = 0; frame < 3; ++frame) {
    // i * 3 runs through all 256 byte values, so zeros and newlines are in the data too. 115200 is
    // a multiple of 256, and without + frame the three frames would be the same.
    for (std::size_t i = 0; i < kSize; ++i) input.push_back(static_cast<char>(i * 3 + frame));
  }
  const FeedRun run = FeedFromStandardInput(
      input, {"--fast", "--input", "-", "--format", "nv12", "--width", "320", "--height", "240"});
  EXPECT_EQ(run.exit_code, 0) << run.error;
  ASSERT_EQ(run.packets.size(), 3u);
  for (std::size_t frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(std::memcmp(run.packets[frame].payload.data(), input.data() + frame * kSize, kSize),
              0)
        << frame;
  }
}

TEST_F(FeedProcessTest, AShortFrameIsNeverWritten) {
  struct Case {
    const char* format;
    std::size_t frame_size;
  };
  constexpr Case kCases[] = {{"nv12", 115200}, {"rgb24", 230400}, {"yuyv", 153600}};
  for (const Case& c : kCases) {
    for (const bool standard_input : {false, true}) {
      // Two whole frames, then one byte short of a third.
      const std::string input(c.frame_size * 3 - 1, '\x40');
      // --input comes last so that the path or - can be appended as its value.
      const std::vector<std::string> arguments = {"--fast", "--format", c.format, "--width",
                                                  "320",    "--height", "240",    "--input"};
      FeedRun run;
      if (standard_input) {
        auto with_input = arguments;
        with_input.push_back("-");
        run = FeedFromStandardInput(input, with_input);
      } else {
        auto with_input = arguments;
        with_input.push_back(WriteFile("short", input));
        run = Feed(with_input);
      }
      const std::string label = std::string(c.format) + (standard_input ? " stdin" : " file");
      EXPECT_EQ(run.exit_code, 1) << label;
      EXPECT_EQ(run.packets.size(), 2u) << label;
      EXPECT_EQ(run.trailing, 0u) << label << ": half a packet was written";
      // The counts are input bytes, not packet bytes: rgb24 reports 230399 of 230400, although its
      // packet would carry 115200.
      EXPECT_EQ(run.error, "zarn-feed: short input frame: " + std::to_string(c.frame_size - 1) +
                               " of " + std::to_string(c.frame_size) +
                               " bytes; it was not written\n")
          << label;
    }
  }
}

// --frames ends the feed before the file does; without it the end of the file decides. An empty
// file ends at a frame boundary, which is not a short frame, so the exit code is 0.
TEST_F(FeedProcessTest, FramesLimitsAFileAndEmptyInputWritesNothing) {
  const std::string frame(115200, '\x10');
  const std::string path = WriteFile("five", frame + frame + frame + frame + frame);
  const std::vector<std::string> common = {"--fast", "--format", "nv12", "--width",
                                           "320",    "--height", "240",  "--input"};
  auto limited = common;
  limited.insert(limited.end(), {path, "--frames", "2"});
  FeedRun run = Feed(limited);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.packets.size(), 2u);

  auto all = common;
  all.push_back(path);
  run = Feed(all);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.packets.size(), 5u);

  auto empty = common;
  empty.push_back(WriteFile("empty", ""));
  run = Feed(empty);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.packets.empty());
  EXPECT_EQ(run.error, "");
}

// A Y4M stream of `frames` frames in 4:2:0 whose luma is 10*k+1 in frame k
// and whose chroma is 60/190.
std::string Y4mStream(const std::string& header, std::uint32_t width, std::uint32_t height,
                      int frames) {
  std::string stream = header + "\n";
  const std::size_t luma = std::size_t{width} * height;
  for (int k = 0; k < frames; ++k) {
    stream += k % 2 == 0 ? "FRAME\n" : "FRAME Ip\n";
    stream += std::string(luma, static_cast<char>(10 * k + 1));
    // A quarter of the luma is the plane size only for even sides. The 321x240 stream below is
    // refused at its header, before a plane is read.
    stream += std::string(luma / 4, '\x3C') + std::string(luma / 4, '\xBE');
  }
  return stream;
}

TEST_F(FeedProcessTest, Y4mStreamsBringTheirSizeAndRate) {
  const std::string stream =
      Y4mStream("YUV4MPEG2 W322 H242 F30000:1001 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2", 322, 242, 3);
  const FeedRun run = FeedFromStandardInput(stream, {"--fast", "--input", "-", "--format", "y4m"});
  EXPECT_EQ(run.exit_code, 0) << run.error;
  ASSERT_EQ(run.packets.size(), 3u);
  constexpr std::size_t kLuma = 322 * 242;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const Packet& packet = run.packets[k];
    ASSERT_EQ(packet.header.size, Nv12FrameSize(322, 242));
    // The fraction 30000:1001 is kept exact: frame 1 is at 333666, frame 2 at 667333. The product
    // passes 32 bits at k = 1 already, hence the 64-bit k.
    EXPECT_EQ(packet.header.timestamp, std::uint64_t{k} * 10000000 * 1001 / 30000);
    std::vector<std::uint8_t> expected(kLuma, static_cast<std::uint8_t>(10 * k + 1));
    // The separate U and V planes come out interleaved. No colour is converted, so the match is
    // exact and needs no tolerance.
    for (std::size_t i = 0; i < kLuma / 4; ++i) expected.insert(expected.end(), {60, 190});
    EXPECT_TRUE(packet.payload == expected) << "frame " << k;
  }
}

TEST_F(FeedProcessTest, FpsOverridesTheY4mRate) {
  const std::string path =
      WriteFile("clip.y4m", Y4mStream("YUV4MPEG2 W320 H240 F25:1 C420jpeg", 320, 240, 2));
  const FeedRun run = Feed({"--fast", "--input", path, "--format", "y4m", "--fps", "50"});
  EXPECT_EQ(run.exit_code, 0) << run.error;
  ASSERT_EQ(run.packets.size(), 2u);
  // This is 10000000 / 50; the clip's own 25 fps would give 400000.
  EXPECT_EQ(run.packets[1].header.timestamp, 200000u);
}

TEST_F(FeedProcessTest, BadY4mStreamsAreRefused) {
  struct Case {
    const char* label;
    std::string stream;
    std::vector<std::string> extra;
    // A refused header leaves no packets. A fault after the first whole frame leaves that one
    // packet, and no part of another.
    std::size_t packets;
    const char* message;
  };
  const Case kCases[] = {
      {"not y4m", "P6\n320 240\n255\n", {}, 0, "zarn-feed: not a Y4M stream"},
      {"odd size",
       Y4mStream("YUV4MPEG2 W321 H240 F30:1", 321, 240, 1),
       {},
       0,
       "zarn-feed: bad size 321x240 in the Y4M header"},
      {"too small",
       Y4mStream("YUV4MPEG2 W160 H120 F30:1", 160, 120, 1),
       {},
       0,
       "zarn-feed: bad size 160x120 in the Y4M header"},
      {"size not as given",
       Y4mStream("YUV4MPEG2 W320 H240 F30:1", 320, 240, 1),
       {"--width", "640", "--height", "480"},
       0,
       "zarn-feed: the Y4M stream is 320x240, not the 640x480 given"},
      {"rate too high",
       Y4mStream("YUV4MPEG2 W320 H240 F120:1", 320, 240, 1),
       {},
       0,
       "zarn-feed: the Y4M frame rate 120:1 is outside 1 to 60 frames per second"},
      {"rate too low",
       Y4mStream("YUV4MPEG2 W320 H240 F1:2", 320, 240, 1),
       {},
       0,
       "zarn-feed: the Y4M frame rate 1:2 is outside"},
      {"10-bit",
       Y4mStream("YUV4MPEG2 W320 H240 F30:1 C420p10", 320, 240, 1),
       {},
       0,
       "zarn-feed: unsupported Y4M colour space 'C420p10'"},
      {"short last frame",
       [] {
         std::string cut = Y4mStream("YUV4MPEG2 W320 H240 F30:1", 320, 240, 2);
         // The seven bytes come off the last chroma plane, which leaves 115193 of the second
         // frame.
         cut.resize(cut.size() - 7);
         return cut;
       }(),
       {},
       1,
       "zarn-feed: short input frame: 115193 of 115200 bytes; it was not written\n"},
      {"bad frame line",
       Y4mStream("YUV4MPEG2 W320 H240 F30:1", 320, 240, 1) + "FRAMEX\n",
       {},
       1,
       "zarn-feed: bad Y4M frame header 'FRAMEX'"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> arguments = {"--fast", "--format", "y4m", "--input",
                                          WriteFile("bad.y4m", c.stream)};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const FeedRun run = Feed(arguments);
    EXPECT_EQ(run.exit_code, 1) << c.label;
    EXPECT_EQ(run.packets.size(), c.packets) << c.label;
    EXPECT_EQ(run.trailing, 0u) << c.label;
    EXPECT_EQ(run.error.substr(0, std::strlen(c.message)), c.message) << c.label;
  }
}

// One packet is 16 + 115200 bytes, so head's 200000 bytes end inside the second one and head
// leaves in the middle of a packet. pipefail, set in bash, lets the feed's exit code count besides
// head's.
TEST_F(FeedProcessTest, AReaderThatLeavesEndsTheFeedQuietly) {
  // An endless feed into a reader that takes a few bytes and goes: the feed
  // must notice and exit 0 without a word.
  ChildProcess shell("/bin/bash",
                     {"-c", std::string("set -o pipefail; '") + ZARN_FEED_PATH +
                                "' --fast --width 320 --height 240 | head -c 200000 >/dev/null"},
                     {}, true);
  // A feed killed by SIGPIPE would make this 141, that is 128 + 13.
  EXPECT_EQ(shell.Wait(), 0);
  EXPECT_EQ(shell.error(), "");
}

}  // namespace
}  // namespace zarn::tools
