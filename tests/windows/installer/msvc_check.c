/* A program as MSVC's toolchain makes them, against the installed header and
 * zarn-producer.lib alone: compiled for the MSVC target and linked by an
 * MSVC-compatible linker, with no C runtime (none is at hand here). It
 * converts a white frame and publishes a camera for three frames; its exit
 * code is 0 when every call did what the header promises. */
#include "zarn_producer.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static unsigned char frame[320 * 240];
static unsigned char nv12[320 * 240 * 3 / 2];

static unsigned int Run(void) {
  unsigned char white[4] = {255, 255, 255, 255};
  zarn_camera* camera = 0;
  int i;
  if (zarn_convert_to_nv12(ZARN_FORMAT_GRAY, 2, 2, white, sizeof white, 0, nv12) != ZARN_OK ||
      nv12[0] != 235) {
    return 1;
  }
  if (zarn_camera_open(320, 240, 30, "MSVC camera", ZARN_FORMAT_GRAY, &camera) != ZARN_OK) {
    return 2;
  }
  for (i = 0; i < 3; ++i) {
    frame[i] = 100;
    if (zarn_camera_send(camera, frame, sizeof frame, 0) != ZARN_OK) return 3;
  }
  if (zarn_camera_frames_sent(camera) != 3) return 4;
  return zarn_camera_close(camera) == ZARN_OK ? 0 : 5;
}

void Start(void) { ExitProcess(Run()); }
