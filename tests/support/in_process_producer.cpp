// A program that publishes a camera from its own process through the producer
// library and sends the test card (320x240 NV12 at 30 fps, frames numbered
// from 0) until it is killed: a producer for tests to watch die.
// Usage: in-process-producer NAME
#include <cstdint>
#include <cstdio>
#include <vector>

#include "producer/zarn_producer.h"
#include "protocol/video_mode.h"
#include "tools/feed/test_card.h"

int main(int argc, char** argv) {
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  zarn_camera* camera = nullptr;
  if (zarn_camera_open(kWidth, kHeight, 30, argc > 1 ? argv[1] : nullptr, ZARN_FORMAT_NV12,
                       &camera) != ZARN_OK) {
    std::fprintf(stderr, "%s\n", zarn_last_error());
    return 1;
  }
  std::vector<std::uint8_t> card(zarn::Nv12FrameSize(kWidth, kHeight));
  for (std::uint64_t number = 0;; ++number) {
    zarn::tools::DrawTestCard(number, card.data(), kWidth, kHeight);
    if (zarn_camera_send(camera, card.data(), card.size(), 0) != ZARN_OK) {
      std::fprintf(stderr, "%s\n", zarn_last_error());
      return 2;
    }
    zarn_camera_sleep_until_next_frame(camera);
  }
}
