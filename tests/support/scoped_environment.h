// Sets or clears one environment variable for the life of a test or fixture
// and gives back what was there before, so no test leaves its variables to
// the tests after it. Names and values are UTF-8, on either platform.
//
// On Windows the variable goes into the process's environment block: that is
// what our code reads there (GetEnvironmentVariableW) and what the processes a
// test starts inherit. The C runtime's own copy, which getenv reads, is not
// read by any code under test.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/platform.h"
#include "platform/wide_text.h"
#else
#include <stdlib.h>
#endif

namespace zarn::testing {

class ScopedEnvironment {
 public:
  // No value clears the variable.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value)
      : name_(name), saved_(Read(name_)) {
    Set(value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { Set(saved_); }

  // A new value for the rest of the scope; the one saved at the start still comes back.
  void Set(const std::optional<std::string>& value) const { Write(name_, value); }

 private:
#ifdef _WIN32
  static std::optional<std::string> Read(const std::string& name) {
    const std::wstring wide_name = platform::Utf8ToWide(name);
    // The size with the terminating null; 0 when the variable is not set.
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
    return platform::WideToUtf8(value);
  }
  static void Write(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wide_value = value ? platform::Utf8ToWide(*value) : std::wstring();
    SetEnvironmentVariableW(platform::Utf8ToWide(name).c_str(),
                            value ? wide_value.c_str() : nullptr);
  }
#else
  static std::optional<std::string> Read(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return value;
  }
  static void Write(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
#endif

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace zarn::testing
