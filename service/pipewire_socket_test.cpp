/*
 * Runs PipeWireSocketPath over a table of environments, each row giving the three variables and
 * the path expected from them.
 */
#include "service/pipewire_socket.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_environment.h"

namespace zarn::service {
namespace {

using zarn::testing::ScopedEnvironment;

// A variable's value in the table below: null for unset.
std::optional<std::string> Value(const char* text) {
  // Kept apart from an empty string, which the table also uses: unset and empty are different
  // inputs that must give the same path.
  if (text == nullptr) return std::nullopt;
  return text;
}

TEST(PipeWireSocketTest, PathFollowsTheEnvironmentAsClientsDo) {
  struct Case {
    const char* name;
    const char* remote;
    const char* pipewire_runtime;
    const char* xdg_runtime;
    const char* path;
  };
  // In the row of empty values, the remote falls back to pipewire-0 and the folder to the third
  // variable, giving /run/user/7/pipewire-0.
  constexpr Case kCases[] = {
      {"runtime folder", nullptr, nullptr, "/run/user/7", "/run/user/7/pipewire-0"},
      {"PipeWire's own folder first", nullptr, "/srv/pw", "/run/user/7", "/srv/pw/pipewire-0"},
      {"named remote", "pipewire-1", nullptr, "/run/user/7", "/run/user/7/pipewire-1"},
      {"remote as a full path", "/sock/pw", "/srv/pw", "/run/user/7", "/sock/pw"},
      {"empty values count as unset", "", "", "/run/user/7", "/run/user/7/pipewire-0"},
      {"no folder", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& test : kCases) {
    // All three are given in every row, null included, so that the tester's own session does not
    // decide the result.
    const ScopedEnvironment remote("PIPEWIRE_REMOTE", Value(test.remote));
    const ScopedEnvironment pipewire_runtime("PIPEWIRE_RUNTIME_DIR", Value(test.pipewire_runtime));
    const ScopedEnvironment xdg_runtime("XDG_RUNTIME_DIR", Value(test.xdg_runtime));
    EXPECT_EQ(PipeWireSocketPath(), test.path) << test.name;
  }
}

}  // namespace
}  // namespace zarn::service
