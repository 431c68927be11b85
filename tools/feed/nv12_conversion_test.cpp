// Conversions to NV12: known colours come out right in every input byte order,
// planes land where they belong, and nothing is written past the frame.
#include "tools/feed/nv12_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace zarn::tools {
namespace {

// Output() fills the frame and the 64 bytes after it with this value, so a byte changed beyond the
// frame's end shows up in ExpectGuardIntact.
constexpr std::uint8_t kMarker = 0xA5;
constexpr std::size_t kGuard = 64;

struct Size {
  std::uint32_t width, height;
};
// Odd multiples of two, so libyuv's row remainders run as well as its SIMD rows.
constexpr Size kSizes[] = {{2, 2}, {34, 6}, {322, 242}};

struct Rgb {
  const char* name;
  std::uint8_t r, g, b;
  // BT.601 limited range.
  std::uint8_t y, u, v;
};
// The YUV columns are rounded expectations, not exact ones; ExpectUniform allows a difference of 2
// either way to absorb rounding in the fixed-point conversion.
constexpr Rgb kColours[] = {
    {"red", 255, 0, 0, 82, 90, 240},     {"green", 0, 255, 0, 145, 54, 34},
    {"blue", 0, 0, 255, 41, 240, 110},   {"white", 255, 255, 255, 235, 128, 128},
    {"black", 0, 0, 0, 16, 128, 128},    {"orange", 255, 128, 0, 146, 53, 193},
};

// An output frame pre-filled with markers, with a guard band after it.
std::vector<std::uint8_t> Output(Size size) {
  return std::vector<std::uint8_t>(Nv12FrameSize(size.width, size.height) + kGuard, kMarker);
}

// A fatal assertion in a void helper returns from the helper alone, so the calling test carries on
// with its next check or size. The label is what tells the failing case apart.
void ExpectGuardIntact(const std::vector<std::uint8_t>& output, Size size, const char* label) {
  for (std::size_t i = Nv12FrameSize(size.width, size.height); i < output.size(); ++i) {
    ASSERT_EQ(output[i], kMarker) << label << ": written past the frame at " << i;
  }
}

// Every luma byte near `y` and every chroma pair near (u, v).
void ExpectUniform(const std::vector<std::uint8_t>& nv12, Size size, int y, int u, int v,
                   const std::string& label) {
  // The bounds come from `size` and not from nv12.size(), because the vector also holds the guard
  // bytes. For 34x6 the luma is 204 bytes and the chroma runs from 204 up to 306.
  const std::size_t luma = std::size_t{size.width} * size.height;
  for (std::size_t i = 0; i < luma; ++i) {
    // The bytes are promoted to int before the subtraction, so a negative difference is handled by
    // std::abs; int{} makes the message print a number instead of a character.
    ASSERT_LE(std::abs(nv12[i] - y), 2) << label << " luma at " << i << " is " << int{nv12[i]};
  }
  for (std::size_t i = luma; i < luma + luma / 2; i += 2) {
    ASSERT_LE(std::abs(nv12[i] - u), 2) << label << " U at " << i << " is " << int{nv12[i]};
    ASSERT_LE(std::abs(nv12[i + 1] - v), 2) << label << " V at " << i << " is " << int{nv12[i + 1]};
  }
}

TEST(Nv12ConversionTest, ParsesFormatNamesAndSizesFrames) {
  struct Case {
    const char* name;
    RawFormat format;
    std::size_t size_320x240;
  };
  // 320x240 is 76800 pixels: one and a half bytes each gives 115200, two 153600, three 230400 and
  // four 307200.
  constexpr Case kCases[] = {
      {"nv12", RawFormat::kNv12, 115200},  {"i420", RawFormat::kI420, 115200},
      {"yuyv", RawFormat::kYuyv, 153600},  {"rgb24", RawFormat::kRgb24, 230400},
      {"bgr24", RawFormat::kBgr24, 230400}, {"rgba", RawFormat::kRgba, 307200},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ParseRawFormat(c.name), c.format) << c.name;
    EXPECT_EQ(RawFrameSize(c.format, 320, 240), c.size_320x240) << c.name;
  }
  // Near misses that must be refused: an empty name, wrong case, a shortened name, libyuv's own
  // name for yuyv, and a trailing space.
  for (const char* name : {"", "NV12", "rgb", "argb", "y4m", "yuy2", "rgb24 "}) {
    EXPECT_EQ(ParseRawFormat(name), std::nullopt) << name;
  }
  EXPECT_EQ(Nv12FrameSize(3840, 2160), 12441600u);
}

// Each frame is a single colour, so averaging chroma over neighbouring pixels cannot change it.
// What remains to be judged is the byte order and the colour matrix; red and blue swapped, for
// example, would move U from 90 to 240.
TEST(Nv12ConversionTest, PackedRgbColoursComeOutRightInEveryByteOrder) {
  struct Order {
    const char* name;
    RawFormat format;
    // Indices of R, G, B and (for four-byte pixels) A within a pixel.
    int r, g, b, a;
  };
  constexpr Order kOrders[] = {
      {"rgb24", RawFormat::kRgb24, 0, 1, 2, -1},
      {"bgr24", RawFormat::kBgr24, 2, 1, 0, -1},
      {"rgba", RawFormat::kRgba, 0, 1, 2, 3},
  };
  for (const Order& order : kOrders) {
    // A negative alpha index marks a three-byte pixel and also keeps the alpha write below from
    // running.
    const std::size_t pixel_bytes = order.a < 0 ? 3 : 4;
    for (const Size size : kSizes) {
      for (const Rgb& colour : kColours) {
        std::vector<std::uint8_t> source(RawFrameSize(order.format, size.width, size.height));
        for (std::size_t i = 0; i < source.size(); i += pixel_bytes) {
          source[i + static_cast<std::size_t>(order.r)] = colour.r;
          source[i + static_cast<std::size_t>(order.g)] = colour.g;
          source[i + static_cast<std::size_t>(order.b)] = colour.b;
          if (order.a >= 0) source[i + static_cast<std::size_t>(order.a)] = 255;
        }
        auto output = Output(size);
        // Scratch starts empty for each conversion, so RawToNv12 has to size it itself on the RGB
        // paths.
        std::vector<std::uint8_t> scratch;
        RawToNv12(order.format, source.data(), size.width, size.height, output.data(), &scratch);
        const std::string label = std::string(order.name) + " " + colour.name + " " +
                                  std::to_string(size.width) + "x" + std::to_string(size.height);
        ExpectUniform(output, size, colour.y, colour.u, colour.v, label);
        ExpectGuardIntact(output, size, label.c_str());
      }
    }
  }
}

TEST(Nv12ConversionTest, YuyvSplitsIntoLumaAndInterleavedChroma) {
  for (const Size size : kSizes) {
    std::vector<std::uint8_t> source(RawFrameSize(RawFormat::kYuyv, size.width, size.height));
    // Y0 U Y1 V, with the two lumas different so a swap of Y and chroma shows.
    for (std::size_t i = 0; i < source.size(); i += 4) {
      source[i] = 60;
      source[i + 1] = 90;
      source[i + 2] = 200;
      source[i + 3] = 240;
    }
    auto output = Output(size);
    std::vector<std::uint8_t> scratch;
    RawToNv12(RawFormat::kYuyv, source.data(), size.width, size.height, output.data(), &scratch);
    const std::size_t luma = std::size_t{size.width} * size.height;
    for (std::size_t i = 0; i < luma; ++i) {
      // Exact equality holds because YUYV to NV12 only moves luma bytes. Chroma is the same in
      // every row, so merging two rows into one still gives 90 and 240.
      ASSERT_EQ(output[i], i % 2 == 0 ? 60 : 200) << size.width << " luma " << i;
    }
    for (std::size_t i = luma; i < luma * 3 / 2; i += 2) {
      ASSERT_EQ(output[i], 90) << size.width << " U " << i;
      ASSERT_EQ(output[i + 1], 240) << size.width << " V " << i;
    }
    ExpectGuardIntact(output, size, "yuyv");
  }
}

// A planar frame of `size` in `chroma` layout: luma a pattern of its
// position, U 70 and V 210 everywhere (mono: luma only).
std::vector<std::uint8_t> PlanarFrame(Size size, Y4mChroma chroma) {
  // The frame size comes from the Y4M reader's own calculation, so the buffer matches the layout
  // of the chroma under test.
  Y4mStreamInfo info;
  info.width = size.width;
  info.height = size.height;
  info.chroma = chroma;
  std::vector<std::uint8_t> frame(Y4mFrameSize(info));
  const std::size_t luma = std::size_t{size.width} * size.height;
  // Adjacent bytes differ by 7 modulo 256, and so do rows: with a width of 34 the next row is 238
  // further on. A luma row or column out of place therefore changes the values compared.
  for (std::size_t i = 0; i < luma; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // What follows the luma is split evenly between U and V: 102 bytes at 34x6 in 4:2:0 make two
  // planes of 51. With nothing after the luma this is 0 and the loop below does not run.
  const std::size_t chroma_plane = (frame.size() - luma) / 2;
  for (std::size_t i = 0; i < chroma_plane; ++i) {
    frame[luma + i] = 70;
    frame[luma + chroma_plane + i] = 210;
  }
  return frame;
}

void ExpectPlanarResult(const std::vector<std::uint8_t>& source,
                        const std::vector<std::uint8_t>& output, Size size, int u, int v,
                        const std::string& label) {
  const std::size_t luma = std::size_t{size.width} * size.height;
  for (std::size_t i = 0; i < luma; ++i) {
    ASSERT_EQ(output[i], source[i]) << label << " luma " << i;
  }
  for (std::size_t i = luma; i < luma * 3 / 2; i += 2) {
    ASSERT_EQ(output[i], u) << label << " U " << i;
    ASSERT_EQ(output[i + 1], v) << label << " V " << i;
  }
  ExpectGuardIntact(output, size, label.c_str());
}

// U and V are constant over their planes, so reducing 4:2:2 or 4:4:4 chroma to 4:2:0 leaves 70 and
// 210 unchanged and the comparison can be exact. Swapped planes would give 210 and 70.
TEST(Nv12ConversionTest, PlanarYuvKeepsLumaByteExactAndChromaInItsPlace) {
  for (const Size size : kSizes) {
    const std::string at = " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    {
      // Raw I420 has the same layout as a Y4M 4:2:0 frame, so one builder feeds both entry points.
      const auto source = PlanarFrame(size, Y4mChroma::k420);
      auto output = Output(size);
      std::vector<std::uint8_t> scratch;
      RawToNv12(RawFormat::kI420, source.data(), size.width, size.height, output.data(),
                &scratch);
      ExpectPlanarResult(source, output, size, 70, 210, "raw i420" + at);
    }
    struct Case {
      const char* name;
      Y4mChroma chroma;
      int u, v;
    };
    // Mono expects 128 for both, the fill value, since its source has no chroma.
    constexpr Case kCases[] = {
        {"y4m 420", Y4mChroma::k420, 70, 210},
        {"y4m 422", Y4mChroma::k422, 70, 210},
        {"y4m 444", Y4mChroma::k444, 70, 210},
        {"y4m mono", Y4mChroma::kMono, 128, 128},
    };
    for (const Case& c : kCases) {
      const auto source = PlanarFrame(size, c.chroma);
      auto output = Output(size);
      Y4mToNv12(c.chroma, source.data(), size.width, size.height, output.data());
      ExpectPlanarResult(source, output, size, c.u, c.v, c.name + at);
    }
  }
}

TEST(Nv12ConversionTest, Nv12IsCopiedByteExact) {
  for (const Size size : kSizes) {
    std::vector<std::uint8_t> source(Nv12FrameSize(size.width, size.height));
    for (std::size_t i = 0; i < source.size(); ++i) {
      // The pattern runs on through the chroma, so this covers both plane copies, including where
      // the second one starts.
      source[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    auto output = Output(size);
    std::vector<std::uint8_t> scratch;
    RawToNv12(RawFormat::kNv12, source.data(), size.width, size.height, output.data(), &scratch);
    // The comparison is bounded by the source, which has no guard; the longer output is checked
    // past that point separately.
    EXPECT_TRUE(std::equal(source.begin(), source.end(), output.begin())) << size.width;
    ExpectGuardIntact(output, size, "nv12");
  }
}

TEST(Nv12ConversionTest, ChromaFollowsItsOwnQuarterOfTheFrame) {
  // 4:2:0 chroma, left half U 40 / V 220, right half U 220 / V 40: a mix-up of
  // planes, or of rows and columns, moves or blends the halves.
  constexpr Size kSize{34, 6};
  Y4mStreamInfo info;
  info.width = kSize.width;
  info.height = kSize.height;
  std::vector<std::uint8_t> source(Y4mFrameSize(info), 100);
  // At 34x6 the luma is 204 bytes and each chroma plane 17 by 3, or 51, so U starts at 204 and V
  // at 255.
  const std::size_t luma = kSize.width * kSize.height;
  const std::size_t half_width = kSize.width / 2;
  const std::size_t plane = half_width * (kSize.height / 2);
  for (std::size_t row = 0; row < kSize.height / 2; ++row) {
    for (std::size_t column = 0; column < half_width; ++column) {
      // The 17 chroma columns split unevenly: 17 / 2 is 8, so columns 0 to 7 are left and 8 to 16
      // right. The check below uses the same split.
      const bool left = column < half_width / 2;
      source[luma + row * half_width + column] = left ? 40 : 220;
      source[luma + plane + row * half_width + column] = left ? 220 : 40;
    }
  }
  auto output = Output(kSize);
  Y4mToNv12(Y4mChroma::k420, source.data(), kSize.width, kSize.height, output.data());
  for (std::size_t row = 0; row < kSize.height / 2; ++row) {
    for (std::size_t column = 0; column < half_width; ++column) {
      const bool left = column < half_width / 2;
      // An output chroma row is as wide as a luma row and holds two bytes per column: row 1,
      // column 8 lies at 204 + 34 + 16 = 254, with V one byte later.
      const std::size_t at = luma + row * kSize.width + 2 * column;
      ASSERT_EQ(output[at], left ? 40 : 220) << row << "," << column;
      ASSERT_EQ(output[at + 1], left ? 220 : 40) << row << "," << column;
    }
  }
}

}  // namespace
}  // namespace zarn::tools
