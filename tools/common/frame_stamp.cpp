// Drawing and reading the frame stamp; the layout is described in the header.
#include "tools/common/frame_stamp.h"

#include <array>
#include <cstring>

namespace zarn::tools {
namespace {

// Writes a 32-bit number into the luma of an NV12 buffer and reads it back. Both directions share
// one size check and one block layout. The drawer expands the number into a row of booleans and
// paints it twice, the second time inverted. The decoder averages each block, compares the two
// rows and the markers, and only then assembles the number. No state is kept between calls.
constexpr std::uint32_t kBlocksPerRow = kFrameStampWidth / kFrameStampBlock;
// Asymmetric, so a mirrored or shifted copy does not read as a stamp.
constexpr std::array<bool, 4> kMarkers = {true, false, true, true};
constexpr std::uint8_t kWhite = 255;
constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kNeutralChroma = 128;

// The first row's blocks for `number`, markers then bits.
std::array<bool, kBlocksPerRow> RowBits(std::uint32_t number) {
  std::array<bool, kBlocksPerRow> bits{};
  for (std::size_t i = 0; i < kMarkers.size(); ++i) bits[i] = kMarkers[i];
  // Most significant bit first: block 4 holds bit 31 and block 35 holds bit 0. The decoder shifts
  // left in the same order, so the two loops must change together.
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    bits[kMarkers.size() + bit] = ((number >> (31 - bit)) & 1u) != 0;
  }
  return bits;
}

// Even sizes are needed because NV12 chroma has half the resolution in both directions.
bool FitsStamp(std::uint32_t width, std::uint32_t height) {
  return width >= kFrameStampWidth && height >= kFrameStampHeight && width % 2 == 0 &&
         height % 2 == 0;
}

}  // namespace

bool DrawFrameStamp(std::uint32_t number, std::uint8_t* nv12, std::uint32_t width,
                    std::uint32_t height) {
  if (!FitsStamp(width, height)) return false;
  const auto bits = RowBits(number);
  for (std::uint32_t y = 0; y < kFrameStampHeight; ++y) {
    const bool inverted = y >= kFrameStampBlock;
    std::uint8_t* row = nv12 + std::size_t{y} * width;
    for (std::uint32_t block = 0; block < kBlocksPerRow; ++block) {
      // The comparison flips the bit in the second row: a true bit is white for y 0 to 7 and black
      // for y 8 to 15.
      const bool white = bits[block] != inverted;
      std::memset(row + block * kFrameStampBlock, white ? kWhite : kBlack, kFrameStampBlock);
    }
  }
  // Neutral chroma under the stamp: every block is then pure grey in any viewer.
  std::uint8_t* uv = nv12 + std::size_t{width} * height;
  // One chroma row serves two luma rows, and each U,V byte pair serves two pixels, so 8 rows of
  // 288 bytes cover the 288x16 stamp.
  for (std::uint32_t y = 0; y < kFrameStampHeight / 2; ++y) {
    std::memset(uv + std::size_t{y} * width, kNeutralChroma, kFrameStampWidth);
  }
  return true;
}

std::optional<std::uint32_t> DecodeFrameStamp(const std::uint8_t* nv12, std::uint32_t width,
                                              std::uint32_t height) {
  if (nv12 == nullptr || !FitsStamp(width, height)) return std::nullopt;
  std::array<std::array<bool, kBlocksPerRow>, 2> rows{};
  for (std::uint32_t row = 0; row < 2; ++row) {
    for (std::uint32_t block = 0; block < kBlocksPerRow; ++block) {
      std::uint32_t sum = 0;
      for (std::uint32_t y = 0; y < kFrameStampBlock; ++y) {
        const std::uint8_t* line =
            nv12 + std::size_t{row * kFrameStampBlock + y} * width + block * kFrameStampBlock;
        for (std::uint32_t x = 0; x < kFrameStampBlock; ++x) sum += line[x];
      }
      // Averaging tolerates a stray pixel: a white block with one black pixel gives 63 * 255 / 64
      // = 251, still white.
      const std::uint32_t mean = sum / (kFrameStampBlock * kFrameStampBlock);
      if (mean > 64 && mean < 192) return std::nullopt;  // neither black nor white
      rows[row][block] = mean >= 192;
    }
  }
  for (std::uint32_t block = 0; block < kBlocksPerRow; ++block) {
    // A solid black or white frame passes the grey check above but fails here, since its rows
    // agree.
    if (rows[0][block] == rows[1][block]) return std::nullopt;
  }
  for (std::size_t i = 0; i < kMarkers.size(); ++i) {
    if (rows[0][i] != kMarkers[i]) return std::nullopt;
  }
  std::uint32_t number = 0;
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    number = (number << 1) | (rows[0][kMarkers.size() + bit] ? 1u : 0u);
  }
  return number;
}

}  // namespace zarn::tools
