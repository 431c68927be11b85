// Conversions to NV12: known colours come out right in every input byte order,
// planes land where they belong at every stride, nothing is written past the
// frame, and a frame of the wrong size is named as such.
#include "producer/frame_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "protocol/colour_encoding.h"

namespace zarn::producer {
namespace {

// Feeds synthetic frames through the layout functions and FrameConverter and compares the results
// with values worked out here. A conversion test builds its frame with Source or PlanarFrame, once
// packed and once with padded rows, converts it into a buffer from Output, then checks luma,
// chroma and the guard bytes. The buffer starts out filled with this marker, so a write past the
// frame changes the guard. Source padding holds a different marker, so padding that leaks into the
// picture shows as wrong pixels.
constexpr std::uint8_t kMarker = 0xA5;
// Bytes after the NV12 frame that a conversion must leave alone.
constexpr std::size_t kGuard = 64;

struct Size {
  std::uint32_t width, height;
};
// Odd multiples of two, so libyuv's row remainders run as well as its SIMD rows.
constexpr Size kSizes[] = {{2, 2}, {34, 6}, {322, 242}};

// One colour with the NV12 values expected for it; ExpectUniform allows a difference of 2.
struct Rgb {
  const char* name;
  std::uint8_t r, g, b;
  // BT.601 limited range.
  std::uint8_t y, u, v;
};
// White and black pin the ends of the luma range, 235 and 16; the saturated colours have unequal
// channels, so a swap of red and blue shows.
constexpr Rgb kColours[] = {
    {"red", 255, 0, 0, 82, 90, 240},   {"green", 0, 255, 0, 145, 54, 34},
    {"blue", 0, 0, 255, 41, 240, 110}, {"white", 255, 255, 255, 235, 128, 128},
    {"black", 0, 0, 0, 16, 128, 128},  {"orange", 255, 128, 0, 146, 53, 193},
};

// An output frame pre-filled with markers, with a guard band after it.
std::vector<std::uint8_t> Output(Size size) {
  return std::vector<std::uint8_t>(Nv12FrameSize(size.width, size.height) + kGuard, kMarker);
}

// A failed ASSERT leaves only this helper, not the test that called it, so the caller's loops go
// on; the label tells which case failed.
void ExpectGuardIntact(const std::vector<std::uint8_t>& output, Size size, const char* label) {
  for (std::size_t i = Nv12FrameSize(size.width, size.height); i < output.size(); ++i) {
    ASSERT_EQ(output[i], kMarker) << label << ": written past the frame at " << i;
  }
}

// Every luma byte near `y` and every chroma pair near (u, v).
void ExpectUniform(const std::vector<std::uint8_t>& nv12, Size size, int y, int u, int v,
                   const std::string& label) {
  // For even sizes the chroma is half the luma size: a 2x2 frame has 4 luma bytes, then one U,V
  // pair at 4 and 5.
  const std::size_t luma = std::size_t{size.width} * size.height;
  for (std::size_t i = 0; i < luma; ++i) {
    // The bytes promote to int, so the difference may be negative before abs.
    ASSERT_LE(std::abs(nv12[i] - y), 2) << label << " luma at " << i << " is " << int{nv12[i]};
  }
  for (std::size_t i = luma; i < luma + luma / 2; i += 2) {
    ASSERT_LE(std::abs(nv12[i] - u), 2) << label << " U at " << i << " is " << int{nv12[i]};
    ASSERT_LE(std::abs(nv12[i + 1] - v), 2) << label << " V at " << i << " is " << int{nv12[i + 1]};
  }
}

// A source frame of `format` at `size` with rows `stride` apart (0: packed),
// padding bytes set to a marker that must never show in the output. It ends
// with its last row, as a crop of a larger picture may: reading the padding
// after it would be read past the end (AddressSanitizer shows it).
std::vector<std::uint8_t> Source(PixelFormat format, Size size, std::size_t stride) {
  // Gray at 2x2 with stride 9 has 18 bytes less 7 of final padding, so 11: one full row of 9 and
  // the 2 pixels of the last.
  return std::vector<std::uint8_t>(FrameSize(format, size.width, size.height, stride) -
                                       LastRowPadding(format, size.width, size.height, stride),
                                   0xEE);
}

// Strides to run each case at: packed, and padded by an odd number of bytes.
std::size_t PaddedStride(PixelFormat format, Size size) {
  // The widths in use are even, so packed strides are even and adding 7 makes them odd. The planar
  // formats with half-width chroma then have to round up: stride 9 gives chroma rows 5 bytes
  // apart.
  return PackedStride(format, size.width) + 7;
}

TEST(FrameConverterTest, NamesValuesAndSizes) {
  struct Case {
    const char* name;
    PixelFormat format;
    int value;
    std::size_t size_320x240;
  };
  // Sizes follow from 76800 pixels: three bytes each for rgb24, two for yuyv, one and a half for
  // i420. The numbers are spelled out, so a changed enum value fails here too.
  constexpr Case kCases[] = {
      {"rgb24", PixelFormat::kRgb, 1, 230400},  {"bgr24", PixelFormat::kBgr, 2, 230400},
      {"rgba", PixelFormat::kRgba, 3, 307200},  {"bgra", PixelFormat::kBgra, 4, 307200},
      {"gray", PixelFormat::kGray, 5, 76800},   {"i420", PixelFormat::kI420, 6, 115200},
      {"nv12", PixelFormat::kNv12, 7, 115200},  {"yuyv", PixelFormat::kYuyv, 8, 153600},
      {"uyvy", PixelFormat::kUyvy, 9, 153600},  {"i422", PixelFormat::kI422, 10, 153600},
      {"i444", PixelFormat::kI444, 11, 230400}, {"y800", PixelFormat::kY800, 12, 76800},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ParsePixelFormat(c.name), c.format) << c.name;
    EXPECT_STREQ(PixelFormatName(c.format), c.name);
    EXPECT_EQ(PixelFormatFromValue(c.value), c.format) << c.name;
    EXPECT_EQ(FrameSize(c.format, 320, 240), c.size_320x240) << c.name;
    std::string error;
    // Stride 0 has to be accepted as packed, with the same size FrameSize gives by default.
    EXPECT_TRUE(CheckFrameLayout(c.format, 320, 240, c.size_320x240, 0, &error)) << error;
  }
  // Near misses: matching is exact, so other case, prefixes, libyuv's own names and a trailing
  // space are refused.
  for (const char* name : {"", "NV12", "rgb", "argb", "y4m", "yuy2", "rgb24 "}) {
    EXPECT_EQ(ParsePixelFormat(name), std::nullopt) << name;
  }
  // 0 and 13 lie just outside the valid values 1 to 12.
  for (const int value : {0, 13, -1}) EXPECT_EQ(PixelFormatFromValue(value), std::nullopt) << value;
  EXPECT_EQ(Nv12FrameSize(3840, 2160), 12441600u);
  // Strided: every row of every plane, chroma rows at half the stride rounded up.
  EXPECT_EQ(FrameSize(PixelFormat::kRgb, 320, 240, 1000), 240000u);
  // Stride 333 gives chroma rows of (333 + 1) / 2 = 167 bytes, in two planes of 120 rows.
  EXPECT_EQ(FrameSize(PixelFormat::kI420, 320, 240, 333), 333u * 240 + 2 * 167 * 120);
  EXPECT_EQ(FrameSize(PixelFormat::kNv12, 320, 240, 333), 333u * 240 + 333 * 120);
  // One byte short of the 960 a row needs, which FrameSize reports as 0.
  EXPECT_EQ(FrameSize(PixelFormat::kRgb, 320, 240, 959), 0u);
  // A strided frame may end with its last row.
  struct Strided {
    PixelFormat format;
    std::size_t stride, padding;
  };
  // Padding is counted on the row that ends the frame: 1000 - 960 = 40 for rgb24, but 167 - 160 =
  // 7 for i420, whose last row is chroma. The yuyv stride equals its packed row, so nothing is
  // left over.
  constexpr Strided kStrided[] = {
      {PixelFormat::kRgb, 1000, 40}, {PixelFormat::kGray, 333, 13}, {PixelFormat::kNv12, 333, 13},
      {PixelFormat::kI420, 333, 7},  {PixelFormat::kI444, 333, 13}, {PixelFormat::kYuyv, 640, 0},
      {PixelFormat::kRgb, 0, 0},
  };
  for (const Strided& c : kStrided) {
    const char* name = PixelFormatName(c.format);
    EXPECT_EQ(LastRowPadding(c.format, 320, 240, c.stride), c.padding) << name << " " << c.stride;
    const std::size_t full = FrameSize(c.format, 320, 240, c.stride);
    std::string error;
    EXPECT_TRUE(CheckFrameLayout(c.format, 320, 240, full, c.stride, &error)) << error;
    // Where the padding is 0 this repeats the check above; elsewhere it is the shorter of the two
    // accepted sizes.
    EXPECT_TRUE(CheckFrameLayout(c.format, 320, 240, full - c.padding, c.stride, &error)) << error;
  }
}

TEST(FrameConverterTest, AFrameOfTheWrongSizeOrStrideIsRefusedWithWhatWasExpected) {
  struct Case {
    PixelFormat format;
    std::size_t size, stride;
    // A part of the expected message, so a row can quote just the numbers it is about.
    const char* reason;
  };
  // For gray at stride 400 the full size is 400 * 240 = 96000, and 95920 without the final 80
  // bytes. 95919 is one byte below the smaller size, so it must fail.
  constexpr Case kCases[] = {
      {PixelFormat::kRgb, 320 * 240 * 4, 0, "a 320x240 rgb24 frame is 230400 bytes, not 307200"},
      {PixelFormat::kRgba, 320 * 240 * 3, 0, "a 320x240 rgba frame is 307200 bytes, not 230400"},
      {PixelFormat::kRgb, 230399, 0, "is 230400 bytes, not 230399"},
      {PixelFormat::kRgb, 230400, 900,
       "a row of a 320x240 rgb24 frame takes 960 bytes; the stride 900 is shorter"},
      {PixelFormat::kGray, 76800, 400,
       "a 320x240 gray frame with rows 400 bytes apart is 96000 bytes (95920 without the last "
       "row's padding), not 76800"},
      {PixelFormat::kGray, 95919, 400, "(95920 without the last row's padding), not 95919"},
      {PixelFormat::kNv12, 0, 0, "is 115200 bytes, not 0"},
  };
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_FALSE(CheckFrameLayout(c.format, 320, 240, c.size, c.stride, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << "wanted: " << c.reason << "\ngot: " << error;
  }
}

// What a frame of 320x240 takes at `stride` by the plain formula, with the
// wrap-around of unsigned arithmetic: what an unchecked size would be.
std::size_t WrappedSize(PixelFormat format, std::size_t stride) {
  const std::size_t height = 240;
  switch (format) {
    case PixelFormat::kI420: return stride * height + 2 * (height / 2) * ((stride + 1) / 2);
    case PixelFormat::kNv12: return stride * height + (height / 2) * stride;
    default: return stride * height;
  }
}

// Strides whose products wrap around, or that libyuv's int strides cannot
// hold, for a 320x240 frame of `format` whose packed row is `packed` bytes.
std::vector<std::size_t> HostileStrides(std::size_t packed) {
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  return {
      (std::size_t{1} << 63) + packed,  // wraps to the packed frame's size exactly
      kTop,                             // and (stride + 1) / 2 wraps to 0
      kTop - 1,
      kTop / 240 + 1,                                          // just past what 240 rows can take
      (std::size_t{1} << 32) + packed,                         // an int cast sees the packed row
      std::size_t{1} << 31,                                    // an int cast sees a negative stride
      std::size_t{std::numeric_limits<int>::max()} / 240 + 1,  // a plane past an int
  };
}

TEST(FrameConverterTest, HostileStridesAreRefusedWhateverSizeComesWithThem) {
  for (int value = 1; value <= 12; ++value) {
    const PixelFormat format = *PixelFormatFromValue(value);
    const char* name = PixelFormatName(format);
    const std::size_t packed = PackedStride(format, 320);
    for (const std::size_t stride : HostileStrides(packed)) {
      EXPECT_EQ(FrameSize(format, 320, 240, stride), 0u) << name << " stride " << stride;
      EXPECT_EQ(LastRowPadding(format, 320, 240, stride), 0u) << name << " stride " << stride;
      const std::size_t wrapped = WrappedSize(format, stride);
      for (const std::size_t size :
           {wrapped, wrapped - (stride - packed), FrameSize(format, 320, 240)}) {
        std::string error;
        EXPECT_FALSE(CheckFrameLayout(format, 320, 240, size, stride, &error))
            << name << " stride " << stride << " size " << size;
        EXPECT_NE(error.find("is too large: each of its planes may span at most 2147483647 bytes"),
                  std::string::npos)
            << error;
      }
    }
    // The largest stride whose plane an int still counts is taken.
    const std::size_t widest = std::size_t{std::numeric_limits<int>::max()} / 240;
    std::string error;
    EXPECT_TRUE(
        CheckFrameLayout(format, 320, 240, FrameSize(format, 320, 240, widest), widest, &error))
        << name << ": " << error;
  }
  // A width whose packed rows no int counts, as a caller of the C API's
  // conversion may give.
  std::string error;
  EXPECT_FALSE(CheckFrameLayout(PixelFormat::kRgba, 1u << 30, 2, std::size_t{1} << 33, 0, &error));
  EXPECT_NE(error.find("a 1073741824x2 rgba frame is too large"), std::string::npos) << error;
}

TEST(FrameConverterTest, PackedRgbColoursComeOutRightInEveryByteOrderAndStride) {
  struct Order {
    PixelFormat format;
    // Indices of R, G, B and (for four-byte pixels) A within a pixel.
    int r, g, b, a;
  };
  // -1 marks a format without alpha; it also selects three bytes per pixel below.
  constexpr Order kOrders[] = {
      {PixelFormat::kRgb, 0, 1, 2, -1},
      {PixelFormat::kBgr, 2, 1, 0, -1},
      {PixelFormat::kRgba, 0, 1, 2, 3},
      {PixelFormat::kBgra, 2, 1, 0, 3},
  };
  for (const Order& order : kOrders) {
    const std::size_t pixel_bytes = order.a < 0 ? 3 : 4;
    for (const Size size : kSizes) {
      for (const std::size_t stride : {std::size_t{0}, PaddedStride(order.format, size)}) {
        for (const Rgb& colour : kColours) {
          // Rebuilt for each colour and stride. Only pixels are written afterwards, so the padding
          // between rows keeps its marker.
          auto source = Source(order.format, size, stride);
          // Stride 0 is passed on to Convert as it is, but addressing the pixels here needs the
          // real distance between rows.
          const std::size_t row = stride == 0 ? PackedStride(order.format, size.width) : stride;
          for (std::uint32_t y = 0; y < size.height; ++y) {
            for (std::size_t x = 0; x < size.width; ++x) {
              std::uint8_t* pixel = source.data() + y * row + x * pixel_bytes;
              pixel[order.r] = colour.r;
              pixel[order.g] = colour.g;
              pixel[order.b] = colour.b;
              // Opaque alpha; the expected colours are the same as for the three-byte formats.
              if (order.a >= 0) pixel[order.a] = 255;
            }
          }
          auto output = Output(size);
          FrameConverter(order.format, size.width, size.height)
              .Convert(source.data(), stride, output.data());
          const std::string label = std::string(PixelFormatName(order.format)) + " " + colour.name +
                                    " " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height) + " stride " +
                                    std::to_string(stride);
          // The picture has one colour throughout, so chroma averaging cannot change it and the
          // same expected values hold at each size.
          ExpectUniform(output, size, colour.y, colour.u, colour.v, label);
          ExpectGuardIntact(output, size, label.c_str());
        }
      }
    }
  }
}

TEST(FrameConverterTest, GrayBecomesLimitedRangeLumaAsGreyRgbDoes) {
  for (const Size size : kSizes) {
    for (const std::size_t stride : {std::size_t{0}, PaddedStride(PixelFormat::kGray, size)}) {
      auto source = Source(PixelFormat::kGray, size, stride);
      const std::size_t row = stride == 0 ? size.width : stride;
      for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
          // The value wraps at 256. It changes with both column and row, so a wrong stride or a
          // shifted row gives wrong luma; in the wide frame it runs through the whole byte range.
          source[y * row + x] = static_cast<std::uint8_t>(x * 5 + y);
        }
      }
      auto gray = Output(size);
      FrameConverter(PixelFormat::kGray, size.width, size.height)
          .Convert(source.data(), stride, gray.data());
      for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
          const unsigned value = source[y * row + x];
          // Compared exactly, without the tolerance used for RGB: this is the formula the
          // converter's table is built from.
          ASSERT_EQ(gray[y * size.width + x], (220 * value + 0x1080) >> 8) << x << "," << y;
        }
      }
      const std::size_t luma = std::size_t{size.width} * size.height;
      for (std::size_t i = luma; i < Nv12FrameSize(size.width, size.height); ++i) {
        // Grey has no colour, so both chroma bytes have to be the neutral 128.
        ASSERT_EQ(gray[i], 128) << i;
      }
      ExpectGuardIntact(gray, size, "gray");
    }
  }
  // The ends of the range, as the RGB table has them for black and white.
  for (const Rgb& colour : kColours) {
    // Only white and black have three equal channels; the other rows are skipped.
    if (colour.r != colour.g || colour.g != colour.b) continue;
    auto output = Output(kSizes[0]);
    // Four bytes are a whole packed 2x2 gray frame. 255 should come out near 235 and 0 near 16.
    const std::uint8_t source[4] = {colour.r, colour.r, colour.r, colour.r};
    FrameConverter(PixelFormat::kGray, 2, 2).Convert(source, 0, output.data());
    ExpectUniform(output, kSizes[0], colour.y, 128, 128, colour.name);
  }
}

TEST(FrameConverterTest, PackedYuvSplitsIntoLumaAndInterleavedChroma) {
  struct Case {
    PixelFormat format;
    // Four bytes hold two neighbouring pixels: a luma value for each and one U,V pair they share.
    std::uint8_t pixel_pair[4];
  };
  // The two lumas differ (60, 200) so a swap of luma and chroma shows.
  constexpr Case kCases[] = {
      {PixelFormat::kYuyv, {60, 90, 200, 240}},
      {PixelFormat::kUyvy, {90, 60, 240, 200}},
  };
  for (const Case& c : kCases) {
    for (const Size size : kSizes) {
      for (const std::size_t stride : {std::size_t{0}, PaddedStride(c.format, size)}) {
        auto source = Source(c.format, size, stride);
        const std::size_t row = stride == 0 ? size.width * 2 : stride;
        for (std::uint32_t y = 0; y < size.height; ++y) {
          // Moves one pixel pair at a time; the widths are even, so a row holds whole pairs and
          // the copy stays inside it.
          for (std::size_t x = 0; x < size.width * 2; x += 4) {
            std::memcpy(source.data() + y * row + x, c.pixel_pair, 4);
          }
        }
        auto output = Output(size);
        FrameConverter(c.format, size.width, size.height)
            .Convert(source.data(), stride, output.data());
        const std::size_t luma = std::size_t{size.width} * size.height;
        const char* name = PixelFormatName(c.format);
        for (std::size_t i = 0; i < luma; ++i) {
          // The output rows have an even width, so an even index is an even column, the first
          // pixel of its pair.
          ASSERT_EQ(output[i], i % 2 == 0 ? 60 : 200) << name << " " << size.width << " luma " << i;
        }
        for (std::size_t i = luma; i < Nv12FrameSize(size.width, size.height); i += 2) {
          // Exact, because rows carry the same chroma and combining two of them leaves it
          // unchanged.
          ASSERT_EQ(output[i], 90) << name << " U " << i;
          ASSERT_EQ(output[i + 1], 240) << name << " V " << i;
        }
        ExpectGuardIntact(output, size, name);
      }
    }
  }
}

// A planar frame: luma a pattern of its position, U 70 and V 210 everywhere
// (NV12: interleaved; Y800: no chroma), row padding left as markers.
std::vector<std::uint8_t> PlanarFrame(PixelFormat format, Size size, std::size_t stride) {
  // The layout is worked out again here instead of being asked of the converter, so a mistake in
  // its plane offsets does not cancel out.
  auto frame = Source(format, size, stride);
  const std::size_t row = stride == 0 ? size.width : stride;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x) {
      // Neighbouring bytes differ by 7 modulo 256, so luma shifted by a pixel is noticed.
      frame[y * row + x] = static_cast<std::uint8_t>((y * size.width + x) * 7 + 3);
    }
  }
  // Chroma planes as the header lays them out: rows, their stride, their width.
  std::size_t rows = 0, chroma_stride = 0, width = 0, planes = 2;
  switch (format) {
    case PixelFormat::kI420:
      rows = size.height / 2, chroma_stride = (row + 1) / 2, width = size.width / 2;
      break;
    case PixelFormat::kI422:
      rows = size.height, chroma_stride = (row + 1) / 2, width = size.width / 2;
      break;
    case PixelFormat::kI444: rows = size.height, chroma_stride = row, width = size.width; break;
    case PixelFormat::kNv12:
      rows = size.height / 2, chroma_stride = row, width = size.width, planes = 1;
      break;
    // Y800 keeps zero rows, so the chroma loops below write nothing.
    default: break;
  }
  // Chroma starts after the last luma row's padding, which is therefore present in a frame with
  // chroma.
  std::uint8_t* chroma = frame.data() + row * size.height;
  for (std::size_t plane = 0; plane < planes; ++plane) {
    for (std::size_t y = 0; y < rows; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        // NV12 has a single plane where odd bytes are V; the others have V as their second plane.
        const bool second = planes == 1 ? x % 2 == 1 : plane == 1;
        // Planes follow each other without a gap. I420 at 34x6 with stride 41 has 3 rows of 21
        // bytes per plane, so V starts 63 bytes after U. Columns from width on keep the marker.
        chroma[(plane * rows + y) * chroma_stride + x] = second ? 210 : 70;
      }
    }
  }
  return frame;
}

TEST(FrameConverterTest, PlanarYuvKeepsLumaByteExactAndChromaInItsPlace) {
  struct Case {
    PixelFormat format;
    int u, v;
  };
  // The four formats with chroma must deliver the U and V that PlanarFrame wrote; Y800 has none,
  // so 128 is expected.
  constexpr Case kCases[] = {
      {PixelFormat::kI420, 70, 210}, {PixelFormat::kI422, 70, 210},  {PixelFormat::kI444, 70, 210},
      {PixelFormat::kNv12, 70, 210}, {PixelFormat::kY800, 128, 128},
  };
  for (const Case& c : kCases) {
    for (const Size size : kSizes) {
      for (const std::size_t stride : {std::size_t{0}, PaddedStride(c.format, size)}) {
        const auto source = PlanarFrame(c.format, size, stride);
        auto output = Output(size);
        FrameConverter(c.format, size.width, size.height)
            .Convert(source.data(), stride, output.data());
        const std::string label = std::string(PixelFormatName(c.format)) + " " +
                                  std::to_string(size.width) + "x" + std::to_string(size.height) +
                                  " stride " + std::to_string(stride);
        const std::size_t row = stride == 0 ? size.width : stride;
        for (std::uint32_t y = 0; y < size.height; ++y) {
          for (std::uint32_t x = 0; x < size.width; ++x) {
            // Luma of YUV input is copied, never rescaled, so it has to match exactly.
            ASSERT_EQ(output[y * size.width + x], source[y * row + x]) << label << " luma";
          }
        }
        const std::size_t luma = std::size_t{size.width} * size.height;
        for (std::size_t i = luma; i < Nv12FrameSize(size.width, size.height); i += 2) {
          // Each chroma plane is uniform, so reducing I422 or I444 to quarter size must give the
          // same value; a different one means padding or another plane was read.
          ASSERT_EQ(output[i], c.u) << label << " U " << i;
          ASSERT_EQ(output[i + 1], c.v) << label << " V " << i;
        }
        ExpectGuardIntact(output, size, label.c_str());
      }
    }
  }
}

TEST(FrameConverterTest, ChromaFollowsItsOwnQuarterOfTheFrame) {
  // 4:2:0 chroma, left half U 40 / V 220, right half U 220 / V 40: a mix-up of
  // planes, or of rows and columns, moves or blends the halves.
  constexpr Size kSize{34, 6};
  std::vector<std::uint8_t> source(FrameSize(PixelFormat::kI420, kSize.width, kSize.height), 100);
  // The numbers for 34x6: 204 luma bytes, chroma rows of 17, planes of 51. U starts at 204 and V
  // at 255.
  const std::size_t luma = kSize.width * kSize.height;
  const std::size_t half_width = kSize.width / 2;
  const std::size_t plane = half_width * (kSize.height / 2);
  for (std::size_t row = 0; row < kSize.height / 2; ++row) {
    for (std::size_t column = 0; column < half_width; ++column) {
      // Of the 17 chroma columns, 0 to 7 are left and 8 to 16 are right.
      const bool left = column < half_width / 2;
      source[luma + row * half_width + column] = left ? 40 : 220;
      source[luma + plane + row * half_width + column] = left ? 220 : 40;
    }
  }
  auto output = Output(kSize);
  FrameConverter(PixelFormat::kI420, kSize.width, kSize.height)
      .Convert(source.data(), 0, output.data());
  for (std::size_t row = 0; row < kSize.height / 2; ++row) {
    for (std::size_t column = 0; column < half_width; ++column) {
      const bool left = column < half_width / 2;
      // An output chroma row is 34 bytes of pairs, twice a source row. Row 1, column 8 lies at 204
      // + 34 + 16 = 254, the first pair of that row's right half.
      const std::size_t at = luma + row * kSize.width + 2 * column;
      ASSERT_EQ(output[at], left ? 40 : 220) << row << "," << column;
      ASSERT_EQ(output[at + 1], left ? 220 : 40) << row << "," << column;
    }
  }
}

// The producer writes the encoding the camera declares to apps: every RGB
// colour lands within a level of what the camera's encoding makes of it.
TEST(FrameConverterTest, RgbBecomesTheCamerasColourEncoding) {
  constexpr zarn::Rgb kRgbs[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},  {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},    {0, 0, 0},
                                 {255, 128, 0},   {18, 52, 86},  {200, 200, 200}};
  constexpr Size kSize{322, 242};
  for (const zarn::Rgb rgb : kRgbs) {
    std::vector<std::uint8_t> source(std::size_t{kSize.width} * kSize.height * 3);
    for (std::size_t i = 0; i < source.size(); i += 3) {
      source[i] = rgb.r;
      source[i + 1] = rgb.g;
      source[i + 2] = rgb.b;
    }
    auto output = Output(kSize);
    FrameConverter(PixelFormat::kRgb, kSize.width, kSize.height)
        .Convert(source.data(), 0, output.data());
    const Yuv expected = EncodeRgb(kCameraColour, rgb);
    // A pixel and a chroma pair from the middle of the frame.
    const std::size_t luma = std::size_t{kSize.width} * kSize.height;
    const std::uint8_t y = output[luma / 2];
    const std::uint8_t* uv = output.data() + luma + (luma / 4 & ~std::size_t{1});
    const std::string label = std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," +
                              std::to_string(rgb.b) + ": " + std::to_string(y) + "," +
                              std::to_string(uv[0]) + "," + std::to_string(uv[1]);
    EXPECT_LE(std::abs(y - expected.y), 1) << label;
    EXPECT_LE(std::abs(uv[0] - expected.u), 1) << label;
    EXPECT_LE(std::abs(uv[1] - expected.v), 1) << label;
  }
}

}  // namespace
}  // namespace zarn::producer
