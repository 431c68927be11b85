// The camera's colour encoding: the levels of known colours in it and in the
// encodings it could have been.
#include "protocol/colour_encoding.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(ColourEncodingTest, KnownColoursEncodeToTheirPublishedLevels) {
  constexpr ColourEncoding kBt601Full{YuvMatrix::kBt601, YuvRange::kFull, ColourPrimaries::kBt709,
                                      TransferFunction::kSrgb};
  constexpr ColourEncoding kBt709Limited{YuvMatrix::kBt709, YuvRange::kLimited,
                                         ColourPrimaries::kBt709, TransferFunction::kSrgb};
  struct Case {
    const char* name;
    ColourEncoding encoding;
    Rgb colour;
    Yuv expected;
  };
  // The limited-range BT.601 rows are the 100% colour bars of ITU-R BT.801.
  constexpr Case kCases[] = {
      {"white", kCameraColour, {255, 255, 255}, {235, 128, 128}},
      {"yellow", kCameraColour, {255, 255, 0}, {210, 16, 146}},
      {"cyan", kCameraColour, {0, 255, 255}, {170, 166, 16}},
      {"green", kCameraColour, {0, 255, 0}, {145, 54, 34}},
      {"magenta", kCameraColour, {255, 0, 255}, {106, 202, 222}},
      {"red", kCameraColour, {255, 0, 0}, {81, 90, 240}},
      {"blue", kCameraColour, {0, 0, 255}, {41, 240, 110}},
      {"black", kCameraColour, {0, 0, 0}, {16, 128, 128}},
      {"full-range white", kBt601Full, {255, 255, 255}, {255, 128, 128}},
      {"full-range black", kBt601Full, {0, 0, 0}, {0, 128, 128}},
      {"full-range red, chroma clamped", kBt601Full, {255, 0, 0}, {76, 85, 255}},
      {"BT.709 green", kBt709Limited, {0, 255, 0}, {173, 42, 26}},
  };
  for (const Case& c : kCases) {
    const Yuv yuv = EncodeRgb(c.encoding, c.colour);
    EXPECT_EQ(yuv, c.expected) << c.name << ": " << int{yuv.y} << "," << int{yuv.u} << ","
                               << int{yuv.v};
  }
}

}  // namespace
}  // namespace zarn
