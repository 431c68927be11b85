// Reading a camera's samples in tests through the camera client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/camera_client.h"

namespace zarn::testing {

// Opens the camera published as `name` (empty: the only one) and starts it.
inline void OpenAndStart(client::CameraClient& client, const std::wstring& name) {
  std::string error;
  ASSERT_TRUE(client.Open(name, &error)) << error;
  ASSERT_TRUE(client.Start(&error)) << error;
}

// Asks `next` for samples until one is not black: producers publish on their
// own time. A failure, and an empty frame, when none comes in `attempts`.
template <typename Next>
client::CapturedFrame NextRealFrame(Next&& next, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    client::CapturedFrame frame = next();
    if (!client::IsBlackFrame(frame.nv12, frame.width, frame.height)) return frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "no frame arrived";
  return {};
}

}  // namespace zarn::testing
