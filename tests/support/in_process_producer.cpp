// A program that publishes a camera from its own process through the producer
// library and sends the test card (320x240 NV12 at 30 fps, frames numbered
// from 0) until it is killed: a producer for tests to watch die. With
// --fork, once the camera is published it forks a child that sleeps for a
// minute, as a worker forked from an application would, and prints its PID.
// Usage: in-process-producer NAME [--fork]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol/video_mode.h"
#include "tools/feed/test_card.h"
#include "zarn/zarn_producer.h"

int main(int argc, char** argv) {
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  zarn_camera* camera = nullptr;
  if (zarn_camera_open(kWidth, kHeight, 30, argc > 1 ? argv[1] : nullptr, ZARN_FORMAT_NV12,
                       &camera) != ZARN_OK) {
    std::fprintf(stderr, "%s\n", zarn_last_error());
    return 1;
  }
  if (argc > 2 && std::strcmp(argv[2], "--fork") == 0) {
    const pid_t worker = fork();
    if (worker == 0) {
      // Its output ends with the producer's, so that a reader sees the end.
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
      sleep(60);
      _exit(0);
    }
    std::printf("%d\n", static_cast<int>(worker));
    std::fflush(stdout);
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
