// The same frames become the same bytes in both builds: the native one, on
// Debian's libyuv, and the Windows one, on Debian's libyuv source cross-built
// with mingw-w64 and run under Wine. Each case converts a frame of fixed
// pseudo-random content and compares a digest of the NV12 output with the
// one written here, which the native build produced; the Windows build runs
// this same table. Sizes are large enough for libyuv's SIMD rows and odd
// enough for its remainder paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "producer/frame_converter.h"

namespace zarn::producer {
namespace {

// FNV-1a, 64-bit: a change of any byte changes it.
std::uint64_t Digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Content from a fixed linear congruential sequence, the same on every build.
std::vector<std::uint8_t> Frame(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> frame(size);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : frame) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return frame;
}

struct Case {
  PixelFormat format;
  std::uint32_t width, height;
  std::size_t padding;  // bytes added to the packed stride
  std::uint64_t digest;
};

constexpr Case kCases[] = {
#include "producer/conversion_digests.inc"
};

TEST(ConversionDigestTest, EveryFormatConvertsToTheRecordedBytes) {
  for (const Case& c : kCases) {
    const std::size_t stride = c.padding == 0 ? 0 : PackedStride(c.format, c.width) + c.padding;
    const auto frame =
        Frame(FrameSize(c.format, c.width, c.height, stride), static_cast<std::uint32_t>(c.format));
    std::vector<std::uint8_t> nv12(Nv12FrameSize(c.width, c.height));
    FrameConverter(c.format, c.width, c.height).Convert(frame.data(), stride, nv12.data());
    EXPECT_EQ(Digest(nv12), c.digest)
        << PixelFormatName(c.format) << " " << c.width << "x" << c.height << " padding "
        << c.padding << ": 0x" << std::hex << Digest(nv12);
  }
}

}  // namespace
}  // namespace zarn::producer
