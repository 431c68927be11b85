// Sets or clears one environment variable for the life of a test or fixture
// and gives back what was there before, so no test leaves its variables to
// the tests after it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace zarn::testing {

class ScopedEnvironment {
 public:
  // No value clears the variable.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    Set(value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { Set(saved_); }

  // A new value for the rest of the scope; the one saved at the start still comes back.
  void Set(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace zarn::testing
