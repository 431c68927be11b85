// zarn-capture --list: the cameras published right now by living processes,
// one line each, as a person choosing one needs them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/published_cameras.h"

namespace zarn::tools {

// One line per camera: friendly name in quotes, source id and owner pid, and
// a last line when several share the channel; or a line saying there is none.
std::string FormatCameraList(const std::vector<platform::PublishedCamera>& cameras);

// Prints the cameras published now to `out`; returns how many there are.
std::size_t PrintCameraList(std::FILE* out);

}  // namespace zarn::tools
