// Paths on Windows: the DLL's own file through the module that holds this
// code, text converted between UTF-8 and the system's UTF-16.
#include "producer/system_paths.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace zarn::producer {

using platform::Utf8ToWide;
using platform::WideToUtf8;

const char kHostProgramName[] = "zarn-camera-host.exe";
const char kFolderSeparator = '\\';
const char kPathListSeparator = ';';

std::string LibraryFolder() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LibraryFolder), &module)) {
    return {};
  }
  // Paths may be longer than MAX_PATH: grow until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string() : WideToUtf8(path.substr(0, slash));
}

bool GetEnvironment(const char* name, std::string* value) {
  const std::wstring wide_name = Utf8ToWide(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return false;
  std::wstring text(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), text.data(), size);
  if (length == 0 || length >= size) return false;
  text.resize(length);
  *value = WideToUtf8(text);
  return true;
}

bool IsProgramFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace zarn::producer
