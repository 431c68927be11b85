/* zarn-producer: show your own frames in the Zarn virtual camera.
 *
 *   zarn_camera* camera = NULL;
 *   if (zarn_camera_open(1280, 720, 30, "My camera", ZARN_FORMAT_RGB, &camera) != ZARN_OK) {
 *     fprintf(stderr, "%s\n", zarn_last_error());
 *     return 1;
 *   }
 *   for (;;) {
 *     if (zarn_camera_send(camera, rgb, 1280 * 720 * 3, 0) != ZARN_OK) break;
 *     zarn_camera_sleep_until_next_frame(camera);
 *   }
 *   zarn_camera_close(camera);
 *
 * The library publishes the camera from the calling process: each frame is
 * converted to NV12 (libyuv) straight into the shared frame channel, where the
 * camera reads it (NV12 frames are copied there once). The camera is published
 * from zarn_camera_open's return until zarn_camera_close, and ends with the
 * process however it ends, killed included.
 *
 * Optionally (zarn_camera_open_with_options, use_host) the library starts
 * zarn-camera-host as a child process with the camera's mode instead, and
 * writes each converted frame to it as one packet: the camera then lives in
 * that process, for as long as the host runs.
 *
 * Calls on one camera may come from several threads: they are serialized (a
 * send publishes its whole frame before another starts; a sleep until the next
 * frame holds the camera while it sleeps). zarn_camera_close must be the last
 * call on a camera. Every function that can fail returns a zarn_status; the
 * reason, as one line of UTF-8 text, is then zarn_last_error() on the same
 * thread (each thread has its own).
 *
 * A started host ends with the application: on Linux it is asked to stop when
 * the thread that opened the camera ends, even by SIGKILL, so open such a
 * camera on a thread that lives as long as the camera. A process forked from
 * the application (Python's multiprocessing) does not keep the host running. */
#ifndef ZARN_PRODUCER_H_
#define ZARN_PRODUCER_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZARN_PRODUCER_BUILD)
#define ZARN_PRODUCER_API __declspec(dllexport)
#else
#define ZARN_PRODUCER_API __declspec(dllimport)
#endif
#else
#define ZARN_PRODUCER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats, named by byte order in memory (as numpy images are):
 * RGB is R,G,B; BGR is B,G,R; RGBA is R,G,B,A; BGRA is B,G,R,A; GRAY one byte
 * per pixel. These are full-range pictures and become BT.601 limited-range
 * YUV. YUYV is Y0,U,Y1,V and UYVY is U,Y0,V,Y1; I420 is the Y, U and V planes
 * one after the other; NV12 is the Y plane and then interleaved U,V. These
 * are taken as they are. */
typedef enum zarn_pixel_format {
  ZARN_FORMAT_RGB = 1,
  ZARN_FORMAT_BGR = 2,
  ZARN_FORMAT_RGBA = 3,
  ZARN_FORMAT_BGRA = 4,
  ZARN_FORMAT_GRAY = 5,
  ZARN_FORMAT_I420 = 6,
  ZARN_FORMAT_NV12 = 7,
  ZARN_FORMAT_YUYV = 8,
  ZARN_FORMAT_UYVY = 9
} zarn_pixel_format;

typedef enum zarn_status {
  ZARN_OK = 0,
  ZARN_ERROR_ARGUMENT = -1,          /* a null pointer, an unknown format, a bad name, a
                                        camera sent to from a fork of its process */
  ZARN_ERROR_FRAME = -2,             /* a frame of the wrong size or stride for the camera */
  ZARN_ERROR_HOST_NOT_FOUND = -3,    /* no zarn-camera-host where the library looked */
  ZARN_ERROR_INVALID_MODE = -4,      /* a size or rate the camera does not run in */
  ZARN_ERROR_NO_VIRTUAL_CAMERA = -5, /* the system cannot publish a camera (exit code 2) */
  ZARN_ERROR_CAMERA_START = -6,      /* the camera failed to start (exit code 3) */
  ZARN_ERROR_HOST_EXITED = -7,       /* a started host ended: killed, or after a bad packet */
  ZARN_ERROR_TIMEOUT = -8,           /* a started host did not publish the camera in time */
  ZARN_ERROR_SYSTEM = -9,            /* the frame channel, a pipe or a process could not be
                                        had, or Media Foundation did not start (exit code 1) */
  ZARN_ERROR_CHANNEL_TAKEN = -10     /* another producer (a camera of another process, or a
                                        host) publishes on the channel (exit code 4) */
} zarn_status;

typedef struct zarn_camera zarn_camera;

/* How a camera is opened, for zarn_camera_open_with_options. Start from
 * ZARN_CAMERA_OPTIONS_INIT, which sets struct_size (so that a library newer
 * than the header it was compiled with knows which fields are there) and
 * every field to its default, then set the fields you want. */
typedef struct zarn_camera_options {
  size_t struct_size; /* sizeof(zarn_camera_options) */
  int use_host;       /* nonzero: publish through a started zarn-camera-host (default 0: from
                         this process) */
} zarn_camera_options;

#define ZARN_CAMERA_OPTIONS_INIT \
  { sizeof(zarn_camera_options), 0 }

/* Publishes a camera of `width` x `height` pixels at `fps` frames per second
 * under `name` (UTF-8, at most 1024 bytes; NULL: the default name, "Tavlo
 * Virtual Camera") from this process, and returns once the camera is
 * published; a name that is longer or not UTF-8 is refused with
 * ZARN_ERROR_ARGUMENT. Frames will be
 * sent in `format`. The mode must be width and height even and within
 * 320x240 to 3840x2160, 1 to 60 frames per second; any other is refused with
 * ZARN_ERROR_INVALID_MODE before anything is published. One camera is
 * published per user at a time: while another process publishes one (a camera
 * of another application, or a host), this returns ZARN_ERROR_CHANNEL_TAKEN
 * naming that process. On success *camera is set; on failure it is left
 * alone, nothing stays published, and the channel is free for the next open. */
ZARN_PRODUCER_API zarn_status zarn_camera_open(uint32_t width, uint32_t height, uint32_t fps,
                                               const char* name, zarn_pixel_format format,
                                               zarn_camera** camera);

/* zarn_camera_open with `options` (NULL: the defaults, as zarn_camera_open).
 *
 * With use_host, the library starts zarn-camera-host publishing the camera
 * and returns once the host has published it; the mode is checked before
 * the host starts, as without one. The host program is the one the
 * ZARN_CAMERA_HOST environment variable names, else zarn-camera-host beside
 * this library, else the first on PATH; the error lists where it looked. On
 * failure nothing stays running. */
ZARN_PRODUCER_API zarn_status zarn_camera_open_with_options(uint32_t width, uint32_t height,
                                                            uint32_t fps, const char* name,
                                                            zarn_pixel_format format,
                                                            const zarn_camera_options* options,
                                                            zarn_camera** camera);

/* Sends one frame in the camera's format and size: `size` bytes at `frame`,
 * rows `stride` bytes apart (0: rows packed without padding; for I420 and
 * NV12, the stride of the Y plane, with I420's chroma rows (stride + 1) / 2
 * apart and NV12's stride apart). `size` must be exactly what that layout
 * takes, with or without the padding after the last row (a crop of a larger
 * picture ends with its last row), so a frame of another size or format is
 * refused rather than shown garbled, and so is a stride so large that a
 * plane would span more than 2147483647 bytes (ZARN_ERROR_FRAME). The frame
 * is converted into the library's own buffer; `frame` may be reused as soon
 * as this returns.
 *
 * Published from this process, the frame is in the camera when this returns;
 * once another process has cut the frame channel short, this and every later
 * send return ZARN_ERROR_SYSTEM (close the camera and open another).
 * Through a started host that has ended (killed, or it refused a packet), this
 * returns ZARN_ERROR_HOST_EXITED with its exit code and last message, and so
 * does every later send; the application receives no SIGPIPE. A process
 * forked from the one that opened the camera cannot send to it: there this
 * returns ZARN_ERROR_ARGUMENT, saying so. */
ZARN_PRODUCER_API zarn_status zarn_camera_send(zarn_camera* camera, const void* frame, size_t size,
                                               size_t stride);

/* Sleeps until the next frame is due. Frame n after the camera opened is due
 * n frame periods after the open, on a steady clock, so the pace does not
 * drift however long it runs. A caller more than a frame late does not get a
 * burst of frames to catch up: the schedule starts again from now. */
ZARN_PRODUCER_API void zarn_camera_sleep_until_next_frame(zarn_camera* camera);

/* Frames sent successfully since the camera opened. */
ZARN_PRODUCER_API uint64_t zarn_camera_frames_sent(const zarn_camera* camera);

/* The rate frames were sent at over the last second: the mean period of the
 * sends in it, so that a steady sender reads as its rate (30.0, not 30 and 31
 * by turns); 0 when none was sent in it, falling as sending stops. */
ZARN_PRODUCER_API double zarn_camera_current_fps(const zarn_camera* camera);

/* The camera's mode and format as opened, and the name it was published
 * under (UTF-8, valid until the camera is closed). */
ZARN_PRODUCER_API uint32_t zarn_camera_width(const zarn_camera* camera);
ZARN_PRODUCER_API uint32_t zarn_camera_height(const zarn_camera* camera);
ZARN_PRODUCER_API uint32_t zarn_camera_fps(const zarn_camera* camera);
ZARN_PRODUCER_API zarn_pixel_format zarn_camera_format(const zarn_camera* camera);
ZARN_PRODUCER_API const char* zarn_camera_name(const zarn_camera* camera);

/* A started host's exit code once it has ended (128 + the signal's number
 * when a signal killed it), -1 while it runs and for a camera published from
 * this process. */
ZARN_PRODUCER_API int zarn_camera_host_exit_code(const zarn_camera* camera);

/* Removes the camera and frees it: consumers see it gone, as when its
 * process ends. Through a started host, ends the host's input so that it
 * removes the camera, and waits for it to exit (a host still running after
 * some seconds is stopped, then killed). ZARN_OK when the camera ended
 * cleanly, otherwise ZARN_ERROR_HOST_EXITED with the host's exit code and
 * last message. NULL is ignored. */
ZARN_PRODUCER_API zarn_status zarn_camera_close(zarn_camera* camera);

/* Converts one frame as zarn_camera_send would, into `nv12` (width * height *
 * 3 / 2 bytes), without a camera: what the camera will show, byte for byte.
 * Width and height must be even and above 0. */
ZARN_PRODUCER_API zarn_status zarn_convert_to_nv12(zarn_pixel_format format, uint32_t width,
                                                   uint32_t height, const void* frame, size_t size,
                                                   size_t stride, void* nv12);

/* The reason the last failing call on this thread failed. */
ZARN_PRODUCER_API const char* zarn_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_PRODUCER_H_ */
