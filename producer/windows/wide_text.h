// UTF-8 <-> UTF-16 for the producer's Windows side: its API speaks UTF-8,
// the system's wide functions UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zarn::producer {

// Both conversions call the system twice: first with no output buffer to learn the length, then
// again to fill a string of just that length.
inline std::wstring Utf8ToWide(std::string_view text) {
  // A zero input length is an error to the system call, so empty text returns here.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The input length is passed explicitly, so size counts no terminator: the two bytes of "é" give
  // 1.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

}  // namespace zarn::producer
