// Drawing the test card straight into NV12: bars, a seven-segment counter and
// the frame stamp, with no font or drawing library.
#include "tools/feed/test_card.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "tools/common/frame_stamp.h"

namespace zarn::tools {
namespace {

// The bars in the camera's encoding.
constexpr std::array<Yuv, kTestCardBars.size()> kBars = [] {
  std::array<Yuv, kTestCardBars.size()> bars{};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    bars[i] = EncodeRgb(kCameraColour, kTestCardBars[i]);
  }
  return bars;
}();
constexpr Yuv kCounterBackground = EncodeRgb(kCameraColour, {0, 0, 0});
constexpr Yuv kCounterSegment = EncodeRgb(kCameraColour, {255, 255, 255});
constexpr std::size_t kMinimumDigits = 6;

// Segments a to g (top, top right, bottom right, bottom, bottom left, top
// left, middle) lit for each decimal digit, bit 0 being segment a.
constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                         0x6D, 0x7D, 0x07, 0x7F, 0x6F};

std::uint32_t EvenDown(std::uint32_t value) { return value & ~1u; }

// A frame being drawn; rectangles are snapped to even coordinates so that
// each one owns whole 2x2 chroma cells.
class Canvas {
 public:
  Canvas(std::uint8_t* nv12, std::uint32_t width, std::uint32_t height)
      : luma_(nv12), chroma_(nv12 + std::size_t{width} * height), width_(width), height_(height) {}

  void FillRect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Yuv colour) {
    x = EvenDown(x);
    y = EvenDown(y);
    if (x >= width_ || y >= height_) return;
    const std::uint32_t right = std::min(width_, EvenDown(x + w + 1));
    const std::uint32_t bottom = std::min(height_, EvenDown(y + h + 1));
    for (std::uint32_t row = y; row < bottom; ++row) {
      std::memset(luma_ + std::size_t{row} * width_ + x, colour.y, right - x);
    }
    for (std::uint32_t row = y / 2; row < bottom / 2; ++row) {
      std::uint8_t* uv = chroma_ + std::size_t{row} * width_;
      for (std::uint32_t column = x; column < right; column += 2) {
        uv[column] = colour.u;
        uv[column + 1] = colour.v;
      }
    }
  }

  // The bars shifted left by `offset` pixels: one row is drawn, then copied
  // to every other row.
  void DrawBars(std::uint32_t offset) {
    for (std::uint32_t x = 0; x < width_; ++x) {
      const Yuv bar = kBars[(std::size_t{(x + offset) % width_} * kBars.size()) / width_];
      luma_[x] = bar.y;
      if (x % 2 == 0) {
        chroma_[x] = bar.u;
        chroma_[x + 1] = bar.v;
      }
    }
    for (std::uint32_t row = 1; row < height_; ++row) {
      std::memcpy(luma_ + std::size_t{row} * width_, luma_, width_);
    }
    for (std::uint32_t row = 1; row < height_ / 2; ++row) {
      std::memcpy(chroma_ + std::size_t{row} * width_, chroma_, width_);
    }
  }

  // One seven-segment digit with its top-left corner at (x, y).
  void DrawDigit(int digit, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                 std::uint32_t stroke) {
    const std::uint8_t lit = kDigitSegments[static_cast<std::size_t>(digit)];
    const std::uint32_t half = EvenDown(h / 2);
    const std::uint32_t middle = EvenDown((h - stroke) / 2);
    struct Segment {
      std::uint32_t x, y, w, h;
    };
    const Segment segments[7] = {
        {0, 0, w, stroke},                 // a
        {w - stroke, 0, stroke, half},     // b
        {w - stroke, half, stroke, half},  // c
        {0, h - stroke, w, stroke},        // d
        {0, half, stroke, half},           // e
        {0, 0, stroke, half},              // f
        {0, middle, w, stroke},            // g
    };
    for (std::size_t i = 0; i < 7; ++i) {
      if ((lit >> i) & 1u) {
        const Segment& s = segments[i];
        FillRect(x + s.x, y + s.y, s.w, s.h, kCounterSegment);
      }
    }
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::uint8_t* luma_;
  std::uint8_t* chroma_;
  std::uint32_t width_;
  std::uint32_t height_;
};

void DrawCounter(Canvas& canvas, std::uint64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < kMinimumDigits) digits.insert(0, kMinimumDigits - digits.size(), '0');
  const auto count = static_cast<std::uint32_t>(digits.size());
  // A quarter of the height tall, narrowed when the digits would not fit in
  // nine tenths of the width (each digit takes 1.5 digit widths with its gap).
  std::uint32_t digit_height = EvenDown(canvas.height() / 4);
  std::uint32_t digit_width = EvenDown(digit_height / 2);
  const std::uint32_t fitting_width = EvenDown(canvas.width() * 9 / 10 * 2 / (3 * count));
  if (digit_width > fitting_width) {
    digit_width = fitting_width;
    digit_height = 2 * digit_width;
  }
  const std::uint32_t stroke = std::max(2u, EvenDown(digit_width / 5));
  const std::uint32_t gap = std::max(2u, EvenDown(digit_width / 2));
  const std::uint32_t total = count * digit_width + (count - 1) * gap;
  const std::uint32_t left = EvenDown((canvas.width() - total) / 2);
  const std::uint32_t top = EvenDown(canvas.height() * 5 / 8 - digit_height / 2);
  canvas.FillRect(left - gap, top - gap, total + 2 * gap, digit_height + 2 * gap,
                  kCounterBackground);
  for (std::uint32_t i = 0; i < count; ++i) {
    canvas.DrawDigit(digits[i] - '0', left + i * (digit_width + gap), top, digit_width,
                     digit_height, stroke);
  }
}

}  // namespace

void DrawTestCard(std::uint64_t number, std::uint8_t* nv12, std::uint32_t width,
                  std::uint32_t height) {
  Canvas canvas(nv12, width, height);
  canvas.DrawBars(static_cast<std::uint32_t>(number * kTestCardScrollPerFrame % width));
  DrawCounter(canvas, number);
  // The stamp goes last: nothing may draw over it. It carries the number
  // modulo 2^32, as many frames as any test feeds.
  DrawFrameStamp(static_cast<std::uint32_t>(number), nv12, width, height);
}

}  // namespace zarn::tools
