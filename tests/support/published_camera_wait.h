// Waiting on the published record of a host's camera (its owner pid): how
// tests and benchmarks learn that a host's camera is up or gone.
#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include "platform/published_cameras.h"

namespace zarn::testing {

// The camera the process `owner_pid` has published, or nothing.
inline std::optional<platform::PublishedCamera> PublishedCameraOf(int owner_pid) {
  for (auto& camera : platform::ListPublishedCameras()) {
    if (camera.owner_pid == owner_pid) return camera;
  }
  return std::nullopt;
}

// Waits until the process `owner_pid` has published its camera and returns
// it; nothing after `timeout`.
inline std::optional<platform::PublishedCamera> WaitForPublishedCamera(
    int owner_pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto camera = PublishedCameraOf(owner_pid)) return camera;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits until some process has published a camera (for a host that is not
// our child, as in a shell pipeline) and returns it; nothing after `timeout`.
inline std::optional<platform::PublishedCamera> WaitForAnyPublishedCamera(
    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto cameras = platform::ListPublishedCameras();
    if (!cameras.empty()) return cameras.front();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits until the process `owner_pid` has no camera published; false when it
// still has one after `timeout`.
inline bool WaitForCameraGone(int owner_pid,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (PublishedCameraOf(owner_pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zarn::testing
