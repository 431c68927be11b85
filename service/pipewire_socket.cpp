/*
 * Builds the socket path from the environment, reading it afresh at each call.
 */
#include "service/pipewire_socket.h"

#include <cstdlib>

namespace zarn::service {
namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::string PipeWireSocketPath() {
  const char* remote = Variable("PIPEWIRE_REMOTE");
  const std::string name = remote != nullptr ? remote : "pipewire-0";
  // Never empty here, since Variable turns an empty value into null, so front() has a character to
  // read.
  if (name.front() == '/') return name;
  const char* folder = Variable("PIPEWIRE_RUNTIME_DIR");
  if (folder == nullptr) folder = Variable("XDG_RUNTIME_DIR");
  if (folder == nullptr) return {};
  return std::string(folder) + "/" + name;
}

}  // namespace zarn::service
