/*
 * Copies an environment variable out, telling an unset one (false) from an empty one.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace zarn::platform {

bool GetEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

}  // namespace zarn::platform
