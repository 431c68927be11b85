/*
 * Converts between UTF-8 and wide text, one code point per wchar_t. Both directions share the same
 * test for valid code points and put U+FFFD in place of what fails it, so bad input never makes a
 * conversion fail as a whole.
 */
#include "platform/posix/utf8.h"

#include <cstdint>

namespace zarn::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Leaves out the surrogates, D800 to DFFF, which are no characters by themselves.
bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string result;
  result.reserve(text.size());
  for (wchar_t wide : text) {
    // A negative wchar_t becomes a huge unsigned value here, so the range test catches it as well.
    char32_t c = static_cast<char32_t>(wide);
    if (!IsScalarValue(c)) c = kReplacement;
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else if (c < 0x800) {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6 bits, each marked with 0x80.
      result += static_cast<char>(0xE0 | (c >> 12));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (c >> 18));
      result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // Stays 0 for a byte that cannot start a sequence, such as a stray continuation byte.
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07u;
    }
    // Checking the length first keeps the loop below from reading past the end when the text stops
    // mid-sequence.
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    // Overlong forms and surrogates are malformed too.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is refused.
    if (valid && (c < kSmallest[length] || !IsScalarValue(c))) valid = false;
    if (!valid) {
      result += static_cast<wchar_t>(kReplacement);
      // Moving on by one byte keeps what follows a broken sequence: E2 41 becomes U+FFFD and then
      // "A".
      ++i;
      continue;
    }
    result += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(length);
  }
  return result;
}

}  // namespace zarn::platform
