// The PNG writer: libpng reads back what we wrote, at our size, with known
// colours where we put them.
#include "tools/capture/png_writer.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "protocol/video_mode.h"
#include "tests/support/temporary_folder.h"

namespace zarn::tools {
namespace {

// Runs the writer on frames painted with four flat colours and judges the file left on disk. A
// frame goes through WritePng into the fixture's folder, and ReadPng then decodes it into an Image
// whose corner pixels are compared with kQuadrants. The refusal tests look at the returned error
// text and check that no file appeared. A failed read gives an Image of width 0, so the size
// assertions stop a test before it indexes into empty pixels.
struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The PNG at `path` as 8-bit RGB, read by libpng; empty when it cannot be read.
Image ReadPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  // Beginning the read fills in the file's own format, so RGB is requested afterwards, and before
  // PNG_IMAGE_SIZE, which works out the buffer size from this field.
  image.format = PNG_FORMAT_RGB;
  Image result{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr) == 0) return {};
  return result;
}

class PngWriterTest : public ::testing::Test {
 protected:
  zarn::testing::TemporaryFolder folder_;
};

struct Colour {
  const char* name;
  std::uint8_t y, u, v;  // BT.601 limited range
  std::uint8_t r, g, b;
};
// The order matters, as the test computes the index: 0 and 1 are the top half, 2 and 3 the bottom,
// left before right.
constexpr Colour kQuadrants[] = {
    {"red (top left)", 82, 90, 240, 255, 0, 0},
    {"green (top right)", 145, 54, 34, 0, 255, 0},
    {"blue (bottom left)", 41, 240, 110, 0, 0, 255},
    {"white (bottom right)", 235, 128, 128, 255, 255, 255},
};

TEST_F(PngWriterTest, KnownColoursComeBackWhereTheyWere) {
  struct Size {
    std::uint32_t width, height;
  };
  // 34x6 and 322x242 have odd halves, so a chroma sample straddles two quadrants: at width 34 the
  // split is at column 17, inside the pair 16 and 17.
  constexpr Size kSizes[] = {{4, 4}, {34, 6}, {322, 242}};
  for (const Size size : kSizes) {
    const std::uint32_t w = size.width, h = size.height;
    std::vector<std::uint8_t> nv12(Nv12FrameSize(w, h), 0xA5);
    auto quadrant = [&](std::uint32_t x, std::uint32_t y) {
      return kQuadrants[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
    };
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) nv12[y * w + x] = quadrant(x, y).y;
    }
    for (std::uint32_t y = 0; y < h / 2; ++y) {
      // One U, V pair serves a 2x2 block, so a chroma row is also w bytes long and x steps by two.
      for (std::uint32_t x = 0; x < w; x += 2) {
        const Colour& c = quadrant(x, 2 * y);
        nv12[w * h + y * w + x] = c.u;
        nv12[w * h + y * w + x + 1] = c.v;
      }
    }
    const std::string path = folder_.path() + "/frame.png";
    std::string error;
    ASSERT_TRUE(WritePng(path, nv12, w, h, &error)) << error;
    const Image image = ReadPng(path);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    // Each quadrant's corner pixels, away from where chroma of two
    // quadrants could meet.
    for (const auto& [x, y] :
         {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
      const Colour& c = quadrant(x, y);
      // Rows are packed without padding: in the 4x4 image, pixel (3, 3) starts at (3 * 4 + 3) * 3
      // = 45 of 48 bytes.
      const std::uint8_t* pixel = image.rgb.data() + (std::size_t{y} * w + x) * 3;
      EXPECT_NEAR(pixel[0], c.r, 3) << c.name << " red at " << w << "x" << h;
      EXPECT_NEAR(pixel[1], c.g, 3) << c.name << " green at " << w << "x" << h;
      EXPECT_NEAR(pixel[2], c.b, 3) << c.name << " blue at " << w << "x" << h;
    }
  }
}

TEST_F(PngWriterTest, AnUnwritablePathIsReported) {
  std::vector<std::uint8_t> nv12(Nv12FrameSize(320, 240), 128);
  std::string error;
  const std::string path = folder_.path() + "/missing/frame.png";
  EXPECT_FALSE(WritePng(path, nv12, 320, 240, &error));
  // Only the start is compared, because the rest is libpng's own message.
  EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PngWriterTest, OddSizesAndShortFramesAreRefused) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
  };
  // 8294400x1 comes with the full 12441600 bytes, so only its odd height refuses it. One byte
  // short of 320x240, 115199 / 3 * 2 gives 76798, below the 76800 needed.
  constexpr Case kCases[] = {
      {321, 241, Nv12FrameSize(321, 241)},
      {8294400, 1, 12441600},
      {320, 240, Nv12FrameSize(320, 240) - 1},
  };
  for (const Case& c : kCases) {
    const std::vector<std::uint8_t> nv12(c.bytes, 0x5A);
    std::string error;
    const std::string path = folder_.path() + "/refused.png";
    EXPECT_FALSE(WritePng(path, nv12, c.width, c.height, &error));
    EXPECT_EQ(error, "cannot write " + path + ": " + std::to_string(c.bytes) +
                         " bytes are no whole NV12 frame of " + std::to_string(c.width) + "x" +
                         std::to_string(c.height));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace zarn::tools
