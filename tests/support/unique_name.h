// Names for shared blocks that no other test, running in parallel, uses.
#pragma once

#include <random>
#include <string>

namespace zarn::testing {

inline std::wstring UniqueBlockName() {
  static std::random_device device;
  return L"Local\\ZarnTest." + std::to_wstring(device()) + L"." + std::to_wstring(device());
}

}  // namespace zarn::testing
