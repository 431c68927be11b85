// The test card frames a consumer wrote to files, read back and checked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "protocol/video_mode.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"

namespace zarn::testing {

// In one read: a byte at a time falls behind the frames a consumer writes at
// the mode's rate in a sanitizer's build.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

inline bool IsBlack(const std::vector<std::uint8_t>& frame, std::size_t luma) {
  return std::all_of(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(luma),
                     [](std::uint8_t y) { return y == 0; }) &&
         std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(luma), frame.end(),
                     [](std::uint8_t c) { return c == 128; });
}

// What a received frame of `width` x `height` is: the test card frame its
// stamp names, checked byte for byte (its number), or black (nothing). Any
// other picture is a failure.
inline std::optional<std::uint32_t> CardNumber(const std::vector<std::uint8_t>& frame,
                                               std::uint32_t width, std::uint32_t height,
                                               const std::string& what) {
  const std::size_t luma = std::size_t{width} * height;
  EXPECT_EQ(frame.size(), Nv12FrameSize(width, height)) << what;
  if (frame.size() != Nv12FrameSize(width, height)) return std::nullopt;
  const auto stamp = tools::DecodeFrameStamp(frame.data(), width, height);
  if (!stamp) {
    EXPECT_TRUE(IsBlack(frame, luma)) << what << ": neither a test card frame nor black";
    return std::nullopt;
  }
  std::vector<std::uint8_t> card(frame.size());
  tools::DrawTestCard(*stamp, card.data(), width, height);
  EXPECT_TRUE(frame == card) << what << ": frame " << *stamp << " arrived altered";
  return stamp;
}

// The frames a consumer wrote, one file each, in the order received.
inline std::vector<std::filesystem::path> FrameFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace zarn::testing
