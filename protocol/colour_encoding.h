// How the camera's NV12 frames encode colour: the one encoding every program
// of the camera writes and declares. The producer library turns RGB pictures
// into it, zarn-feed draws its test card in it, the camera library names it
// in every media type it offers and the camera service in its PipeWire
// format, so that each app converts the frames back to the RGB they came from
// instead of guessing.
//
// BT.601 matrix in limited range (luma 16 to 235, chroma 16 to 240): what
// every converter in the tree writes (libyuv's RGB-to-YUV functions, the test
// card's bars), what the apps that never read a colour description assume
// of a webcam at every size (browsers, and ffmpeg through pw-v4l2, whose V4L2
// format says sRGB, which V4L2 encodes as BT.601 limited), and what UVC
// webcams declare by default. The RGB itself is left as the app made it, so
// its primaries stay sRGB's (BT.709's) and its transfer function sRGB's: a
// consumer that manages colour has nothing to convert for a display.
//
// The camera's black, luma 0 with neutral chroma (protocol/nv12_black.h),
// lies below the range's 16: every converter clamps it to RGB black.
#pragma once

#include <cstdint>

namespace zarn {

// The matrix from R'G'B' to Y'CbCr.
enum class YuvMatrix { kBt601, kBt709 };

// Limited: luma 16 to 235 and chroma 16 to 240 for 8 bits; full: 0 to 255.
enum class YuvRange { kLimited, kFull };

// The chromaticities of the RGB primaries.
enum class ColourPrimaries { kBt709 };

// The curve from linear light to the R'G'B' values.
enum class TransferFunction { kSrgb };

struct ColourEncoding {
  YuvMatrix matrix;
  YuvRange range;
  ColourPrimaries primaries;
  TransferFunction transfer;
};

inline constexpr ColourEncoding kCameraColour{YuvMatrix::kBt601, YuvRange::kLimited,
                                              ColourPrimaries::kBt709, TransferFunction::kSrgb};

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Yuv {
  std::uint8_t y, u, v;
  bool operator==(const Yuv&) const = default;
};

// The luma and chroma of an RGB colour (0 to 255 each) in `encoding`,
// rounded to the nearest level.
constexpr Yuv EncodeRgb(const ColourEncoding& encoding, Rgb colour) {
  // Kr and Kb of the matrix; Kg is what is left.
  const double kr = encoding.matrix == YuvMatrix::kBt601 ? 0.299 : 0.2126;
  const double kb = encoding.matrix == YuvMatrix::kBt601 ? 0.114 : 0.0722;
  const double r = colour.r / 255.0, g = colour.g / 255.0, b = colour.b / 255.0;
  const double luma = kr * r + (1 - kr - kb) * g + kb * b;
  const double cb = (b - luma) / (2 * (1 - kb));  // -0.5 to 0.5
  const double cr = (r - luma) / (2 * (1 - kr));
  const bool limited = encoding.range == YuvRange::kLimited;
  const double luma_scale = limited ? 219 : 255, luma_floor = limited ? 16 : 0;
  const double chroma_scale = limited ? 224 : 255;
  const auto level = [](double value) {
    const double clamped = value < 0 ? 0 : value > 255 ? 255 : value;
    return static_cast<std::uint8_t>(clamped + 0.5);
  };
  return {level(luma_floor + luma_scale * luma), level(128 + chroma_scale * cb),
          level(128 + chroma_scale * cr)};
}

}  // namespace zarn
