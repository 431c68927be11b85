#include "service/pipewire_socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zarn::service {
namespace {

constexpr const char* kVariables[] = {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"};

// Sets the three variables for one case and gives the old values back after.
class Environment {
 public:
  Environment() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kVariables[i]);
      if (value != nullptr) saved_[i] = value;
    }
  }
  ~Environment() {
    for (int i = 0; i < 3; ++i) Set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::optional<std::string> saved_[3];
};

TEST(PipeWireSocketTest, PathFollowsTheEnvironmentAsClientsDo) {
  struct Case {
    const char* name;
    const char* remote;
    const char* pipewire_runtime;
    const char* xdg_runtime;
    const char* path;
  };
  constexpr Case kCases[] = {
      {"runtime folder", nullptr, nullptr, "/run/user/7", "/run/user/7/pipewire-0"},
      {"PipeWire's own folder first", nullptr, "/srv/pw", "/run/user/7", "/srv/pw/pipewire-0"},
      {"named remote", "pipewire-1", nullptr, "/run/user/7", "/run/user/7/pipewire-1"},
      {"remote as a full path", "/sock/pw", "/srv/pw", "/run/user/7", "/sock/pw"},
      {"empty values count as unset", "", "", "/run/user/7", "/run/user/7/pipewire-0"},
      {"no folder", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& test : kCases) {
    const Environment environment;
    Environment::Set("PIPEWIRE_REMOTE", test.remote);
    Environment::Set("PIPEWIRE_RUNTIME_DIR", test.pipewire_runtime);
    Environment::Set("XDG_RUNTIME_DIR", test.xdg_runtime);
    EXPECT_EQ(PipeWireSocketPath(), test.path) << test.name;
  }
}

}  // namespace
}  // namespace zarn::service
