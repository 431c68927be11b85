// This process's environment variables, in UTF-8 on every system.
#pragma once

#include <string>

namespace zarn::platform {

// The variable's value; false, leaving *value alone, when it is unset.
bool GetEnvironment(const char* name, std::string* value);

}  // namespace zarn::platform
