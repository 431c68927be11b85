// OpaqueHandle: a platform object's handle as a type of its own.
//
// Each backend gives the pointer-sized value its own meaning (a Win32 HANDLE or
// HKEY, a POSIX descriptor, an allocated record); shared code only passes it on.
// One type per kind of object, so that a registry key cannot be handed to the
// shared-memory calls or standard input to the registry's. Owns nothing.
#pragma once

#include <cstddef>

namespace zarn::platform {

template <typename Kind>
class OpaqueHandle {
 public:
  constexpr OpaqueHandle() = default;
  constexpr OpaqueHandle(std::nullptr_t) {}  // implicit: null converts, as to the pointer it wraps
  constexpr explicit OpaqueHandle(void* value) : value_(value) {}

  constexpr void* value() const { return value_; }
  constexpr explicit operator bool() const { return value_ != nullptr; }
  friend constexpr bool operator==(OpaqueHandle, OpaqueHandle) = default;

 private:
  void* value_ = nullptr;
};

}  // namespace zarn::platform
