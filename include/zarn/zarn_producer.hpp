// zarn-producer for C++: the C API (zarn_producer.h) as a move-only Camera
// that closes itself, with failures thrown as zarn::Error.
//
//   zarn::Camera camera(1280, 720, 30, "My camera", ZARN_FORMAT_RGB);
//   for (;;) {
//     camera.Send(rgb.data(), rgb.size());
//     camera.SleepUntilNextFrame();
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "zarn_producer.h"

namespace zarn {

// A failed call: its status and the library's reason.
class Error : public std::runtime_error {
 public:
  explicit Error(zarn_status status) : std::runtime_error(zarn_last_error()), status_(status) {}
  zarn_status status() const { return status_; }

 private:
  zarn_status status_;
};

class Camera {
 public:
  // Publishes the camera (zarn_camera_open_with_options; the default options
  // publish it from this process); an empty name: the default name.
  Camera(std::uint32_t width, std::uint32_t height, std::uint32_t fps, const std::string& name,
         zarn_pixel_format format, const zarn_camera_options& options = DefaultOptions()) {
    Check(zarn_camera_open_with_options(width, height, fps, name.empty() ? nullptr : name.c_str(),
                                        format, &options, &camera_));
  }
  // The options ZARN_CAMERA_OPTIONS_INIT gives.
  static zarn_camera_options DefaultOptions() { return ZARN_CAMERA_OPTIONS_INIT; }
  Camera(Camera&& other) noexcept : camera_(std::exchange(other.camera_, nullptr)) {}
  Camera& operator=(Camera&& other) noexcept {
    if (this != &other) {
      zarn_camera_close(camera_);
      camera_ = std::exchange(other.camera_, nullptr);
    }
    return *this;
  }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  // Removes the camera; a started host that ended badly is not reported here
  // (see Close).
  ~Camera() { zarn_camera_close(camera_); }

  // Sends one frame (zarn_camera_send).
  void Send(const void* frame, std::size_t size, std::size_t stride = 0) {
    Check(zarn_camera_send(camera_, frame, size, stride));
  }
  void SleepUntilNextFrame() { zarn_camera_sleep_until_next_frame(camera_); }

  std::uint64_t frames_sent() const { return zarn_camera_frames_sent(camera_); }
  double current_fps() const { return zarn_camera_current_fps(camera_); }
  std::uint32_t width() const { return zarn_camera_width(camera_); }
  std::uint32_t height() const { return zarn_camera_height(camera_); }
  std::uint32_t fps() const { return zarn_camera_fps(camera_); }
  std::string name() const { return zarn_camera_name(camera_); }

  // Removes the camera now, throwing when a started host ended badly.
  void Close() { Check(zarn_camera_close(std::exchange(camera_, nullptr))); }

 private:
  static void Check(zarn_status status) {
    if (status != ZARN_OK) throw Error(status);
  }

  zarn_camera* camera_ = nullptr;
};

}  // namespace zarn
