#include "client/printable_text.h"

#include <cstdio>

#include "platform/wide_text.h"

namespace zarn::client {
namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that change the direction of the text after them, or end the
// line where a reader would not look for it.
bool IsLayoutControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PrintableText(std::wstring_view text, std::size_t limit) {
  std::wstring shown;
  const std::wstring_view kept = text.substr(0, limit);
  for (const wchar_t character : kept) {
    const auto c = static_cast<char32_t>(character);
    if (!IsControl(c) && !IsLayoutControl(c)) {
      shown += character;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof(escape), IsControl(c) ? "\\x%02x" : "\\u%04x",
                  static_cast<unsigned>(c));
    for (const char* p = escape; *p != '\0'; ++p) shown += static_cast<wchar_t>(*p);
  }
  if (kept.size() < text.size()) shown += L'\u2026';
  return platform::WideToUtf8(shown);
}

}  // namespace zarn::client
