// An HRESULT as people read it in messages: "0x80070005".
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace zarn::platform {

inline std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
  return text;
}

}  // namespace zarn::platform
