// Finding zarn-camera-host for the producer: the program ZARN_CAMERA_HOST
// names, else the one beside this library, else the first on PATH.
#pragma once

#include <string>

namespace zarn::producer {

// The variable that names the host program, overriding the search.
inline constexpr char kHostVariable[] = "ZARN_CAMERA_HOST";

// The host program's path; empty, with every place tried in *error, when
// there is none.
std::string FindHostProgram(std::string* error);

}  // namespace zarn::producer
