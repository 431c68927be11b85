// Registry key and value names against any text: whatever the names, a value
// written is read back, lands as the one file of the hive, one folder per key
// component deep, and nothing appears beside the hive's folder. The input is
// split at its first 0xFF byte into a key path and a value name, each read as
// UTF-16LE code units.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// The code units up to the first null, where the registry's names end.
std::wstring Units(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    if (unit == L'\0') break;
    text += unit;
  }
  return text;
}

// A folder holding the hive's root, made once per fuzzer process.
const fs::path& Sandbox() {
  static const fs::path sandbox = [] {
    std::string pattern = (fs::temp_directory_path() / "zarn-registry-fuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("ZARN_REGISTRY_USER_ROOT", (fs::path(pattern) / "hive").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Sandbox(), ignored);
    });
    return fs::path(pattern);
  }();
  return sandbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn::platform;
  const fs::path& sandbox = Sandbox();
  std::size_t split = 0;
  while (split < size && data[split] != 0xFF) ++split;
  const std::wstring path = Units(data, split);
  const std::wstring name = split < size ? Units(data + split + 1, size - split - 1) : L"";

  RegistryKey key = nullptr;
  if (CreateRegistryKey(RegistryHive::kCurrentUser, path.c_str(), &key) == ERROR_SUCCESS) {
    if (SetRegistryString(key, name.c_str(), L"value") == ERROR_SUCCESS) {
      std::wstring text;
      if (ReadRegistryString(RegistryHive::kCurrentUser, path.c_str(), name.c_str(), &text) !=
              ERROR_SUCCESS ||
          text != L"value") {
        __builtin_trap();
      }
      const auto components = 1 + std::count(path.begin(), path.end(), L'\\');
      int files = 0;
      for (const auto& entry : fs::recursive_directory_iterator(sandbox / "hive")) {
        if (entry.is_symlink()) __builtin_trap();
        if (!entry.is_regular_file()) continue;
        const fs::path relative = entry.path().lexically_relative(sandbox / "hive");
        if (std::distance(relative.begin(), relative.end()) != components + 1) __builtin_trap();
        ++files;
      }
      if (files != 1) __builtin_trap();
    }
    CloseRegistryKey(key);
  }
  for (const auto& entry : fs::directory_iterator(sandbox)) {
    if (entry.path().filename() != "hive") __builtin_trap();
  }
  std::error_code ignored;
  fs::remove_all(sandbox / "hive", ignored);
  return 0;
}
