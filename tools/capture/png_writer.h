// zarn-capture's snapshot output: one NV12 frame as an 8-bit RGB PNG image,
// converted by libyuv (BT.601 limited range, what the camera delivers) and
// written by libpng.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zarn::tools {

// Writes the NV12 frame (rows `width` apart) to the PNG file at `path`,
// replacing it. False, with the reason in *error, when it cannot, also when
// the size is odd or empty or `nv12` holds less than a whole frame.
bool WritePng(const std::string& path, std::span<const std::uint8_t> nv12, std::uint32_t width,
              std::uint32_t height, std::string* error);

}  // namespace zarn::tools
