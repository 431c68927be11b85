// The service's one-line messages on standard error.
#pragma once

#include <cstdio>
#include <string>

namespace zarn::service {

inline void Log(const std::string& message) {
  std::fprintf(stderr, "zarn-camera-service: %s\n", message.c_str());
}

}  // namespace zarn::service
