// The Y4M writer: the exact bytes of the stream, a round trip through our Y4M
// reader back to the same NV12, and a failing output reported.
#include "tools/capture/y4m_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "producer/frame_converter.h"
#include "protocol/video_mode.h"
#include "tools/common/y4m_reader.h"

namespace zarn::tools {
namespace {

// Drives the writer against temporary files and inspects what lands in them. PatternFrame supplies
// input whose bytes reveal a misplaced plane or a mixed-up frame, and Contents rewinds the file
// and returns all of it for comparison. The writer only borrows its FILE, so each test holds it in
// a File, which closes it when the test or loop pass ends. One test uses the project's reader and
// converter instead of Contents, undoing the plane split to get back to NV12.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<std::uint8_t> PatternFrame(std::uint32_t width, std::uint32_t height,
                                       std::uint8_t seed) {
  std::vector<std::uint8_t> frame(Nv12FrameSize(width, height));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // i * 11 alone repeats every 256 bytes; i / 257 shifts the pattern as it goes on, so data
    // moved by whole multiples of 256 still shows up. For i = 300 and seed 1 the sum is 3302,
    // stored as 230.
    frame[i] = static_cast<std::uint8_t>(i * 11 + seed + i / 257);
  }
  return frame;
}

std::string Contents(std::FILE* file) {
  // Besides going back to the start, the rewind is what C requires between writing a stream and
  // reading it.
  std::rewind(file);
  std::string bytes;
  char buffer[65536];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
    bytes.append(buffer, count);
  }
  return bytes;
}

TEST(Y4mWriterTest, WritesTheHeaderThenFramesOfI420Planes) {
  struct Size {
    std::uint32_t width, height, fps;
  };
  // 2x2 is the smallest size the writer takes: four luma bytes, one U and one V.
  constexpr Size kSizes[] = {{2, 2, 1}, {322, 242, 30}, {1280, 720, 60}};
  for (const Size size : kSizes) {
    File file(std::tmpfile());
    ASSERT_TRUE(file);
    Y4mWriter writer(file.get(), size.width, size.height, size.fps);
    const auto first = PatternFrame(size.width, size.height, 1);
    const auto second = PatternFrame(size.width, size.height, 2);
    ASSERT_TRUE(writer.WriteFrame(first));
    ASSERT_TRUE(writer.WriteFrame(second));

    const std::string bytes = Contents(file.get());
    const std::string header = "YUV4MPEG2 W" + std::to_string(size.width) + " H" +
                               std::to_string(size.height) + " F" + std::to_string(size.fps) +
                               ":1 Ip A1:1 C420jpeg\n";
    const std::size_t luma = std::size_t{size.width} * size.height;
    // The 6 is the length of "FRAME\n". At 2x2 a frame takes 12 bytes after a 38-byte header, so
    // frames start at 38 and 50 and the stream ends at 62.
    const std::size_t frame_bytes = 6 + Nv12FrameSize(size.width, size.height);
    // Must stop the test on a mismatch, since the loops below index into bytes by these computed
    // offsets.
    ASSERT_EQ(bytes.size(), header.size() + 2 * frame_bytes) << size.width;
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    for (int k = 0; k < 2; ++k) {
      const auto& nv12 = k == 0 ? first : second;
      const std::size_t at = header.size() + static_cast<std::size_t>(k) * frame_bytes;
      EXPECT_EQ(bytes.substr(at, 6), "FRAME\n") << k;
      const auto* planes = reinterpret_cast<const std::uint8_t*>(bytes.data() + at + 6);
      for (std::size_t i = 0; i < luma; ++i) {
        ASSERT_EQ(planes[i], nv12[i]) << size.width << " frame " << k << " luma " << i;
      }
      // U is every even byte of NV12's interleaved chroma, V every odd one.
      for (std::size_t i = 0; i < luma / 4; ++i) {
        ASSERT_EQ(planes[luma + i], nv12[luma + 2 * i]) << size.width << " U " << i;
        ASSERT_EQ(planes[luma + luma / 4 + i], nv12[luma + 2 * i + 1]) << size.width << " V " << i;
      }
    }
  }
}

TEST(Y4mWriterTest, OurReaderReadsBackTheSameFrames) {
  constexpr std::uint32_t kWidth = 322, kHeight = 242;
  File file(std::tmpfile());
  ASSERT_TRUE(file);
  Y4mWriter writer(file.get(), kWidth, kHeight, 25);
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint8_t k = 0; k < 3; ++k) {
    frames.push_back(PatternFrame(kWidth, kHeight, k));
    ASSERT_TRUE(writer.WriteFrame(frames.back()));
  }
  // The writer leaves the file position at the end, and the reader shares the same FILE.
  std::rewind(file.get());
  Y4mReader reader(file.get());
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error;
  EXPECT_EQ(reader.info().width, kWidth);
  EXPECT_EQ(reader.info().height, kHeight);
  EXPECT_EQ(reader.info().rate_numerator, 25u);
  EXPECT_EQ(reader.info().rate_denominator, 1u);
  EXPECT_EQ(reader.info().chroma, Y4mChroma::k420);
  std::vector<std::uint8_t> planes(Y4mFrameSize(reader.info()));
  for (const auto& expected : frames) {
    ASSERT_EQ(reader.ReadFrame(planes.data(), &error), Y4mReader::Result::kFrame) << error;
    // The filler keeps a byte the converter never wrote from passing as a zero.
    std::vector<std::uint8_t> nv12(expected.size(), 0xA5);
    producer::FrameConverter(producer::PixelFormat::kI420, kWidth, kHeight)
        .Convert(planes.data(), 0, nv12.data());
    // Exact equality is fair here: splitting and merging chroma only moves bytes, with no
    // rounding.
    EXPECT_TRUE(nv12 == expected);
  }
  // After the third frame the reader has to report a regular end, which shows that no stray bytes
  // follow the last plane.
  EXPECT_EQ(reader.ReadFrame(planes.data(), &error), Y4mReader::Result::kEnd);
}

TEST(Y4mWriterTest, AStreamOfNoFramesIsAValidStream) {
  File file(std::tmpfile());
  ASSERT_TRUE(file);
  Y4mWriter writer(file.get(), 640, 480, 30);
  ASSERT_TRUE(writer.WriteHeader());
  // The second call finds header_written_ set and returns true without printing.
  ASSERT_TRUE(writer.WriteHeader());
  EXPECT_EQ(Contents(file.get()), "YUV4MPEG2 W640 H480 F30:1 Ip A1:1 C420jpeg\n")
      << "the header is written once";
}

TEST(Y4mWriterTest, AFailingOutputIsReported) {
  // On Linux this device opens normally but fails writes as if the disk were full. The short
  // header fits in stdio's buffer, so the failure surfaces when WriteHeader flushes, and
  // WriteFrame returns before any frame data.
  File full(std::fopen("/dev/full", "wb"));
  ASSERT_TRUE(full);
  Y4mWriter writer(full.get(), 320, 240, 30);
  const auto frame = PatternFrame(320, 240, 0);
  EXPECT_FALSE(writer.WriteFrame(frame));
}

// Sizes a camera's header may claim and buffers shorter than a frame: the
// writer writes nothing rather than read or write past a buffer.
TEST(Y4mWriterTest, OddSizesAndShortFramesAreRefused) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
  };
  // The 8294400x1 and 0x240 cases bring enough bytes for their area, so only the size rule refuses
  // them. The last two have a good size and fail on the byte count alone.
  constexpr Case kCases[] = {
      {321, 241, Nv12FrameSize(321, 241)},
      {320, 241, Nv12FrameSize(320, 241)},
      {8294400, 1, 12441600},
      {0, 240, 0},
      {320, 240, Nv12FrameSize(320, 240) - 1},
      {320, 240, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " with " +
                 std::to_string(c.bytes) + " bytes");
    File file(std::tmpfile());
    ASSERT_TRUE(file);
    Y4mWriter writer(file.get(), c.width, c.height, 30);
    const std::vector<std::uint8_t> frame(c.bytes, 0x5A);
    EXPECT_FALSE(writer.WriteFrame(frame));
    // Tells the sizes that can never be written, where the header is refused too, from good sizes
    // that merely came with a short buffer.
    if (c.width % 2 != 0 || c.height % 2 != 0 || c.width == 0) {
      EXPECT_FALSE(writer.WriteHeader());
      EXPECT_EQ(Contents(file.get()), "");
    } else {
      EXPECT_EQ(Contents(file.get()).find("FRAME"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zarn::tools
