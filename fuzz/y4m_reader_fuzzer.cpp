// The Y4M reader and the conversion to NV12 against any input: a header we
// accept must describe frames whose planes fit Y4mFrameSize, and every frame
// read converts into exactly Nv12FrameSize bytes. The buffers are allocated
// at their exact sizes, so AddressSanitizer sees any overrun.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "producer/frame_converter.h"
#include "protocol/video_mode.h"
#include "tools/common/y4m_reader.h"
#include "tools/feed/frame_source.h"

namespace {

// Frames larger than this are read no further: the fuzzer's memory is finite.
constexpr std::size_t kLargestFrame = 16u << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::tools;
  if (size == 0) return 0;
  std::unique_ptr<std::FILE, FileCloser> input(
      fmemopen(const_cast<std::uint8_t*>(data), size, "rb"));
  if (!input) return 0;
  Y4mReader reader(input.get());
  std::string error;
  if (!reader.ReadHeader(&error)) return 0;
  const Y4mStreamInfo& info = reader.info();
  if (info.width == 0 || info.height == 0) __builtin_trap();
  const std::size_t frame_size = Y4mFrameSize(info);
  if (frame_size > kLargestFrame) return 0;
  const bool convertible = info.width % 2 == 0 && info.height % 2 == 0;
  auto planes = std::make_unique<std::uint8_t[]>(frame_size);
  auto nv12 = std::make_unique<std::uint8_t[]>(zarn::Nv12FrameSize(info.width, info.height));
  std::optional<zarn::producer::FrameConverter> converter;
  if (convertible) converter.emplace(Y4mPixelFormat(info.chroma), info.width, info.height);
  for (int frame = 0; frame < 4; ++frame) {
    if (reader.ReadFrame(planes.get(), &error) != Y4mReader::Result::kFrame) break;
    if (converter) converter->Convert(planes.get(), 0, nv12.get());
  }
  return 0;
}
