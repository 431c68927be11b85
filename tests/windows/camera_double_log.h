// Helpers for Windows tests that read what the test double of
// mfsensorgroup.dll recorded (tests/windows/mfsensorgroup_double).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wide_text.h"
#include "tests/support/scoped_environment.h"

namespace zarn::testing {

// The variable naming the file the double appends its lines to.
inline constexpr char kCameraDoubleLog[] = "ZARN_CAMERA_DOUBLE_LOG";

// A path in the temporary folder that no file holds yet.
inline std::wstring UnusedTemporaryPath() {
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"zrn", 0, path) == 0) {
    return {};
  }
  // GetTempFileNameW made the file to reserve the name.
  DeleteFileW(path);
  return path;
}

// The file's bytes; none when it does not exist.
inline std::string ReadBytes(const std::wstring& path) {
  std::string text;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
    text.append(buffer, count);
  }
  CloseHandle(file);
  return text;
}

// The file's lines without their line ends; none when it does not exist.
inline std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  const std::string text = ReadBytes(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The first word of each recorded call.
inline std::vector<std::string> Methods(const std::vector<std::string>& calls) {
  std::vector<std::string> methods;
  for (const std::string& call : calls) methods.push_back(call.substr(0, call.find(' ')));
  return methods;
}

// A log of its own for the double while in scope: the variable names a file
// no one has written yet, removed at the end.
class CameraDoubleLog {
 public:
  CameraDoubleLog()
      : path_(UnusedTemporaryPath()), variable_(kCameraDoubleLog, platform::WideToUtf8(path_)) {}
  ~CameraDoubleLog() { Clear(); }
  CameraDoubleLog(const CameraDoubleLog&) = delete;
  CameraDoubleLog& operator=(const CameraDoubleLog&) = delete;

  // The calls recorded so far.
  std::vector<std::string> Calls() const { return ReadLines(path_); }
  // Forgets them.
  void Clear() const { DeleteFileW(path_.c_str()); }

 private:
  std::wstring path_;
  ScopedEnvironment variable_;
};

}  // namespace zarn::testing
