// Through the wide variables: the narrow ones are in the ANSI code page.
#include "platform/environment.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace zarn::platform {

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

}  // namespace zarn::platform
