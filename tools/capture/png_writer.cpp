// NV12 to RGB with libyuv, then libpng's simplified writer.
#include "tools/capture/png_writer.h"

#include <libyuv.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "tools/capture/nv12_frame.h"

namespace zarn::tools {

bool WritePng(const std::string& path, std::span<const std::uint8_t> nv12, std::uint32_t width,
              std::uint32_t height, std::string* error) {
  if (!WholeNv12Frame(nv12, width, height)) {
    *error = "cannot write " + path + ": " + std::to_string(nv12.size()) +
             " bytes are no whole NV12 frame of " + std::to_string(width) + "x" +
             std::to_string(height);
    return false;
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // libyuv's "RAW" is R, G, B in memory: the byte order of PNG's RGB.
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  libyuv::NV12ToRAW(nv12.data(), w, nv12.data() + std::size_t{width} * height, w, rgb.data(), w * 3,
                    w, h);

  // libpng's simplified interface reports errors in the image record rather
  // than by longjmp, which would skip our destructors.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
    *error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace zarn::tools
