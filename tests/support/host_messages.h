// The line zarn-camera-host writes once its camera is started, for the tests
// that check its messages (nothing waits on it: a started camera shows in its
// published record). Given without its line end, which each platform writes
// its own way.
#pragma once

#include <cstdint>
#include <string>

namespace zarn::testing {

inline std::string HostStartedLine(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  return "Tavlo Virtual Camera started " + std::to_string(width) + "x" + std::to_string(height) +
         "@" + std::to_string(fps);
}

}  // namespace zarn::testing
